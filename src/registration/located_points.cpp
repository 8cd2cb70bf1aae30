#include "registration/located_points.h"

#include <algorithm>

namespace holvane {

Registration::LocateResult Registration::locate(const NCCoord* pad, double machineX,
                                                double machineY) {
    LocateResult result{Stored::Appended};
    const auto it = std::find_if(m_points.begin(), m_points.end(),
                                 [pad](const LocatedPoint& p) { return p.coord == pad; });
    if (it != m_points.end()) {
        it->machineX = machineX;
        it->machineY = machineY;
        result.stored = Stored::Replaced;
    } else if (m_points.size() >= kMaxPoints) {
        result.stored = Stored::Refused;
    } else {
        m_points.push_back({machineX, machineY, pad});
    }
    if (m_points.size() == kMaxPoints) {
        result.solved = SolveRegistration();
        result.singular = !result.solved;
    }
    return result;
}

bool Registration::isLocated(const NCCoord* pad) const {
    return std::any_of(m_points.begin(), m_points.end(),
                       [pad](const LocatedPoint& p) { return p.coord == pad; });
}

void Registration::remove(const NCCoord* pad) {
    std::erase_if(m_points, [pad](const LocatedPoint& p) { return p.coord == pad; });
}

void Registration::rebind(const std::function<const NCCoord*(const NCCoord*)>& moved) {
    for (LocatedPoint& point : m_points)
        point.coord = moved(point.coord);
}

void Registration::ClearLocatedPoints() {
    m_points.clear();
}

void Registration::resetForNewJob() {
    m_points.clear();
    m_boardToMachine = kIdentityMatrix;
    m_solved = false;
}

bool Registration::SolveRegistration() {
    if (m_points.size() != kMaxPoints)
        return false;
    std::array<Point, 3> board;
    std::array<Point, 3> machine;
    for (std::size_t i = 0; i < kMaxPoints; ++i) {
        board[i] = {m_points[i].coord->x, m_points[i].coord->y};
        machine[i] = {m_points[i].machineX, m_points[i].machineY};
    }
    const std::optional<Matrix3> solved = SolveAffine(board, machine);
    if (!solved)
        return false;
    m_boardToMachine = *solved;
    m_solved = true;
    return true;
}

bool Registration::mayGoto() const {
    if (m_points.size() == kMaxPoints)
        return m_solved;
    return m_points.empty() && !m_solved;
}

std::optional<std::string> Registration::gotoRefusal() const {
    if (mayGoto())
        return std::nullopt;
    const std::string count = std::to_string(m_points.size());
    if (m_points.size() == kMaxPoints)
        return "Goto refused: the 3 located pads do not solve a mapping; delete one and locate "
               "another pad";
    if (m_points.empty())
        return "Goto refused: the located pads were deleted after the mapping was solved; "
               "locate 3 pads again";
    return "Goto refused: the registration is incomplete (" + count +
           " of 3 pads located); locate the others or delete the located ones";
}

std::optional<std::string> Registration::incompleteNote() const {
    if (m_points.empty() || (m_points.size() == kMaxPoints && m_solved))
        return std::nullopt;
    const std::string rule = m_solved ? "the mapping solved from the earlier pads"
                                      : "the drawing's own coordinates, unmapped";
    if (m_points.size() == kMaxPoints)
        return "Registration incomplete: the 3 located pads do not solve a mapping; the program "
               "uses " +
               rule;
    return "Registration incomplete: " + std::to_string(m_points.size()) +
           " of 3 pads located; the program uses " + rule;
}

}  // namespace holvane
