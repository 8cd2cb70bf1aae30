#include "job/nc_job.h"

namespace holvane {

void NCJob::defineTool(int number, double diameter) {
    m_toolEntries.push_back(NCTool{number, diameter});
    m_tools[number] = &m_toolEntries.back();
}

const NCTool* NCJob::findTool(int number) const {
    const auto it = m_tools.find(number);
    return it == m_tools.end() ? nullptr : it->second;
}

void NCJob::addHit(double x, double y) {
    m_coords.push_back(&m_hits.emplace_back(currentTool, x, y, lineNumber));
}

void NCJob::addRoutePoint(double x, double y) {
    m_coords.push_back(&m_routes.emplace_back(currentTool, x, y, lineNumber, toolDown));
}

void NCJob::updateBounds() {
    if (m_coords.empty()) {
        minX = 0.0;
        maxX = 1.0;
        minY = 0.0;
        maxY = 1.0;
        return;
    }
    minX = maxX = m_coords.front()->x;
    minY = maxY = m_coords.front()->y;
    for (const NCCoord* record : m_coords) {
        if (minX > record->x) {
            minX = record->x;
        } else if (record->x > maxX) {
            maxX = record->x;
        }
        if (minY > record->y) {
            minY = record->y;
        } else if (record->y > maxY) {
            maxY = record->y;
        }
    }
}

}  // namespace holvane
