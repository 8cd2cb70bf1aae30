/*
 * Holds the arithmetic behind the board drawing: a view that maps job units to client pixels, its
 * fit, zoom and pan, each record's screen point and square, and picking under the pointer. FitView
 * sets viewScale, fitScale and the origin from the job's bounds, and ZoomAbout and PanBy move on
 * from there. ComputeScreenPositions turns every record into pixels with that mapping and caches
 * the fit in the job. HoverAt and ClickSelect read the squares it wrote, so positions must be
 * computed before picking. TransformRecords rewrites record coordinates and bounds, so
 * ApplyBoardTransform refits after it.
 */
#include "view/board_view.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/number_text.h"

namespace holvane {

// The two pointers are not owned and point into a job. Clearing the rotation and mirror lets the
// next transform start again from the file's own coordinates.
void BoardView::resetForNewJob() {
    hoveredCoord = nullptr;
    selectedCoord = nullptr;
    rotation = 0.0;
    flipped = false;
}

WindowLayout LayoutControls(int clientWidth, int clientHeight, int statusBarHeight, int logHeight,
                            int flipButtonBottom) {
    WindowLayout layout;
    // Example: a client height of 600, a status bar of 20 and a log of 100 give logTop 476. The
    // log then spans 476 to 576, and the draw area ends at 472.
    const int logTop = clientHeight - statusBarHeight - logHeight - 4;
    layout.log = {4, logTop, clientWidth - 4, logTop + logHeight};
    layout.drawArea = {4, flipButtonBottom + 8, clientWidth - 4, logTop - 4};
    return layout;
}

int TruncateToInt(double value) {
    // NaN is tested first because every comparison with it is false and converting it to int is
    // undefined. The two bound tests keep the cast within range.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

void FitView(BoardView& view, const NCJob& job) {
    const ScreenRect& area = view.drawArea;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    double spanX = job.maxX - job.minX;
    double spanY = job.maxY - job.minY;
    // Only when neither span is positive are both set to 1. With just one span zero, its quotient
    // is infinite, so the other axis sets the scale.
    const bool singlePoint = !(spanX > 0.0) && !(spanY > 0.0);
    if (singlePoint)
        spanX = spanY = 1.0;
    const double sx = width / spanX;
    const double sy = height / spanY;
    // Example: an area of 800 by 600 and spans of 100 by 50 give sx 8 and sy 12, so the scale is
    // 7.2. Then w is 720 and h is 360, so the origin is left + 40 and top + 480, which is the
    // board's bottom edge.
    view.viewScale = 0.9 * (sy <= sx ? sy : sx);
    if (!std::isfinite(view.viewScale) || view.viewScale <= 0.0)
        view.viewScale = 1.0;
    view.fitScale = view.viewScale;
    if (singlePoint) {
        // The point itself sits in the middle of the area.
        view.viewOriginX = area.left + width / 2;
        view.viewOriginY = area.top + height / 2;
        return;
    }
    const int w = TruncateToInt((job.maxX - job.minX) * view.viewScale);
    const int h = TruncateToInt((job.maxY - job.minY) * view.viewScale);
    view.viewOriginX = area.left + (width - w) / 2;
    view.viewOriginY = area.top + h + (height - h) / 2;
}

void ZoomAbout(BoardView& view, const NCJob& job, int px, int py, double factor) {
    const double scale = std::clamp(view.viewScale * factor, view.fitScale * kMaxZoomOut,
                                    view.fitScale * kMaxZoomIn);
    if (!std::isfinite(scale) || scale <= 0.0)
        return;
    // The board point under the pointer, before and after.
    const double bx = job.minX + (px - view.viewOriginX) / view.viewScale;
    const double by = job.minY + (view.viewOriginY - py) / view.viewScale;
    view.viewScale = scale;
    view.viewOriginX = TruncateToInt(std::round(px - (bx - job.minX) * scale));
    view.viewOriginY = TruncateToInt(std::round(py + (by - job.minY) * scale));
}

void PanBy(BoardView& view, int dx, int dy) {
    view.viewOriginX = TruncateToInt(static_cast<double>(view.viewOriginX) + dx);
    view.viewOriginY = TruncateToInt(static_cast<double>(view.viewOriginY) + dy);
}

int MarkerSize(double viewScale, double diameter) {
    const int size = TruncateToInt(viewScale * diameter + 0.5);
    return size < kMinMarkerSize ? kMinMarkerSize : size;
}

void ComputeScreenPositions(const BoardView& view, NCJob& job) {
    // Every repaint asks; the positions only change with the fit or the records.
    NCJob::ScreenFit& fit = job.screenPositionsFit;
    // Each field is compared with exact equality, since the cached fit holds copies of the view's
    // own values.
    if (fit.revision == job.revision() && fit.scale == view.viewScale &&
        fit.originX == view.viewOriginX && fit.originY == view.viewOriginY)
        return;
    fit = {job.revision(), view.viewScale, view.viewOriginX, view.viewOriginY, kMinMarkerSize};
    const double originX = view.viewOriginX;
    const double originY = view.viewOriginY;
    const NCTool* lastTool = nullptr;
    int half = kMinMarkerSize / 2;
    int size = kMinMarkerSize;
    for (NCCoord* record : job.coords()) {
        const int x = TruncateToInt((record->x - job.minX) * view.viewScale + originX);
        const int y = TruncateToInt((job.minY - record->y) * view.viewScale + originY);
        record->screenPt = {x, y};
        if (AsRoute(record)) {
            const int small = kMinMarkerSize / 2;
            record->screenRect = {x - small, y - small, x + kMinMarkerSize - small,
                                  y + kMinMarkerSize - small};
            continue;
        }
        // The size is recomputed only when the tool differs from the previous hit's, and route
        // points in between do not reset lastTool. Example: scale 10 and diameter 0.8 give 8
        // pixels and half 4, so the square runs from x - 4 to x + 4.
        if (record->tool != lastTool) {
            lastTool = record->tool;
            size = MarkerSize(view.viewScale, lastTool ? lastTool->diameter : 0.0);
            half = size / 2;
            fit.markerSize = std::max(fit.markerSize, size);
        }
        record->screenRect = {x - half, y - half, x + size - half, y + size - half};
    }
}

ScreenRect BoardRectangle(const BoardView& view, const NCJob& job, int margin) {
    return {view.viewOriginX - margin,
            TruncateToInt(view.viewOriginY - (job.maxY - job.minY) * view.viewScale) - margin,
            TruncateToInt((job.maxX - job.minX) * view.viewScale + view.viewOriginX) + margin,
            view.viewOriginY + margin};
}

PickUpdate HoverAt(BoardView& view, const NCJob* job, int px, int py) {
    PickUpdate update;
    if (!job || !Contains(view.drawArea, px, py))
        return update;
    NCCoord* hit = nullptr;
    for (NCCoord* record : job->coords()) {
        if (Contains(record->screenRect, px, py)) {
            hit = record;
            break;
        }
    }
    // The old hovered square is queued even when the hit is the same record, which then appears
    // twice. With no hit, the status text stays empty.
    if (view.hoveredCoord)
        update.repaint.push_back(view.hoveredCoord->screenRect);
    view.hoveredCoord = hit;
    update.statusChanged = true;
    if (hit) {
        update.repaint.push_back(hit->screenRect);
        update.statusText = StatusText(*hit, job->fileMetric);
    }
    return update;
}

PickUpdate ClickSelect(BoardView& view) {
    PickUpdate update;
    if (view.selectedCoord)
        update.repaint.push_back(view.selectedCoord->screenRect);
    view.selectedCoord = view.hoveredCoord;
    if (view.selectedCoord)
        update.repaint.push_back(view.selectedCoord->screenRect);
    return update;
}

std::string StatusText(const NCCoord& record, bool metric) {
    const char* units = metric ? " mm" : " in";
    std::string text = "Line:" + std::to_string(record.line) + " X:" + FormatFixed(record.x, 6) +
                       " Y:" + FormatFixed(record.y, 6) + units;
    if (record.tool) {
        text += " T:" + std::to_string(record.tool->number) + " (" +
                FormatFixed(record.tool->diameter, 4) + units + ")";
    }
    return text;
}

void TransformRecords(NCJob& job, double rotation, bool flipped) {
    const double cx = (job.maxX + job.minX) * 0.5;
    const double cy = (job.maxY + job.minY) * 0.5;
    // Example: 90 degrees gives c near 0 and s equal to 1, so x = cx - dy and y = cy + dx. A point
    // one unit right of the centre therefore moves to one unit above it.
    const double t = rotation * 3.141592653589793 / 180;
    const double c = std::cos(t);
    const double s = std::sin(t);
    const double m = flipped ? -1.0 : 1.0;
    for (NCCoord* record : job.coords()) {
        const double dx = (record->fileX - cx) * m;
        const double dy = record->fileY - cy;
        record->x = (cx + dx * c) - dy * s;
        record->y = (cy + dx * s) + dy * c;
    }
    job.updateBounds();
}

void ApplyBoardTransform(BoardView& view, NCJob& job) {
    // The transform must come first, because FitView fits the bounds that the transform has just
    // updated.
    TransformRecords(job, view.rotation, view.flipped);
    FitView(view, job);
}

}  // namespace holvane
