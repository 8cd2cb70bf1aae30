/*
 * Keeps the located pads, each tied by pointer to a drawing coordinate and paired with the machine
 * readout, and refits the board-to-machine mapping after each change through refit. m_fit holds
 * the latest attempt, which may be a refusal. m_boardToMachine and m_solved keep the mapping of
 * the last fit that succeeded, or the identity after the pads are cleared. locate rolls back an
 * addition that leaves no fit but keeps a replacement even when it fails. The goto and report
 * methods read m_fit together with m_solved.
 */
#include "registration/located_points.h"

#include <algorithm>

namespace holvane {

Registration::LocateResult Registration::locate(const NCCoord* pad, double machineX,
                                                double machineY) {
    LocateResult result;
    // Pads are matched by pointer, so locating the same pad again replaces its readout instead of
    // adding a second entry.
    const auto it = std::find_if(m_points.begin(), m_points.end(),
                                 [pad](const LocatedPoint& p) { return p.coord == pad; });
    if (it != m_points.end()) {
        it->machineX = machineX;
        it->machineY = machineY;
        result.stored = Stored::Replaced;
        // A replacement is kept even when the refit fails. m_fit then carries the refusal, which
        // is reported below, while the earlier mapping stays in use.
        refit();
    } else if (m_points.size() >= kMaxPoints) {
        result.stored = Stored::Refused;
    } else {
        m_points.push_back({machineX, machineY, pad});
        if (!refit()) {
            result.stored = Stored::Singular;
            result.error = m_fit.refusal;
            // The pads as they were fit as they did before, to the same mapping.
            m_points.pop_back();
            refit();
        }
    }
    result.solved = !m_points.empty() && m_fit.matrix.has_value();
    // Singular already carries its error. Any other outcome reports an error only when the current
    // pads fit no mapping.
    if (result.stored != Stored::Singular && !m_points.empty() && !m_fit.matrix) {
        result.error = m_fit.refusal;
    }
    result.singular = !result.error.empty();
    return result;
}

bool Registration::isLocated(const NCCoord* pad) const {
    return std::any_of(m_points.begin(), m_points.end(),
                       [pad](const LocatedPoint& p) { return p.coord == pad; });
}

const NCCoord* Registration::padToDelete(const NCCoord* selected) const {
    if (selected && isLocated(selected))
        return selected;
    // Without a located selection, the most recently located pad is the one to delete.
    return m_points.empty() ? nullptr : m_points.back().coord;
}

bool Registration::remove(const NCCoord* pad) {
    std::erase_if(m_points, [pad](const LocatedPoint& p) { return p.coord == pad; });
    return refit();
}

void Registration::rebind(const std::function<const NCCoord*(const NCCoord*)>& moved) {
    // No refit is done here; padPairs reads the new coordinates on its next call.
    for (LocatedPoint& point : m_points)
        point.coord = moved(point.coord);
}

void Registration::ClearLocatedPoints() {
    m_points.clear();
    refit();
}

// Gives the same state as clearing and refitting an empty set: no fit, identity and unsolved.
void Registration::resetForNewJob() {
    m_points.clear();
    m_fit = {};
    m_boardToMachine = kIdentityMatrix;
    m_solved = false;
}

bool Registration::SolveRegistration() {
    return refit();
}

void Registration::restore(std::vector<LocatedPoint> points, const Matrix3& earlier,
                           bool earlierSolved) {
    // Points past the limit are dropped from the end.
    if (points.size() > kMaxPoints)
        points.resize(kMaxPoints);
    m_points = std::move(points);
    // When the restored points fit nothing, m_fit keeps their refusal but the caller's earlier
    // mapping is used.
    if (!refit()) {
        m_boardToMachine = earlier;
        m_solved = earlierSolved;
    }
}

void Registration::setFitOptions(const FitOptions& options) {
    if (options == m_options)
        return;
    m_options = options;
    if (!m_points.empty())
        refit();
}

bool Registration::refit() {
    const std::vector<PadPair> pads = padPairs();
    m_fit = FitBoardToMachine(pads, m_options);
    if (pads.empty()) {
        m_boardToMachine = kIdentityMatrix;
        m_solved = false;
        return true;
    }
    // A failure leaves m_boardToMachine and m_solved as they were.
    if (!m_fit.matrix)
        return false;
    m_boardToMachine = *m_fit.matrix;
    m_solved = true;
    return true;
}

std::vector<PadPair> Registration::padPairs() const {
    std::vector<PadPair> pads;
    pads.reserve(m_points.size());
    for (const LocatedPoint& p : m_points)
        pads.push_back({{p.coord->x, p.coord->y}, {p.machineX, p.machineY}});
    return pads;
}

std::vector<PadResidual> Registration::residuals() const {
    if (!m_fit.matrix)
        return {};
    return FitResiduals(*m_fit.matrix, padPairs());
}

bool Registration::mayGoto() const {
    return m_points.empty() ? !m_solved : m_fit.matrix.has_value();
}

std::optional<std::string> Registration::gotoRefusal() const {
    if (mayGoto())
        return std::nullopt;
    return "Goto refused: " + m_fit.refusal;
}

std::optional<std::string> Registration::incompleteNote() const {
    if (m_points.empty() || m_fit.matrix)
        return std::nullopt;
    const std::string rule = m_solved ? "the mapping fitted to the earlier pads"
                                      : "the drawing's own coordinates, unmapped";
    return "Registration incomplete: the " + std::to_string(m_points.size()) +
           " located pads fit no mapping; the program uses " + rule;
}

std::vector<std::string> Registration::fitReport(double tolerance) const {
    if (m_points.empty())
        return {"No pads located: the program uses the drawing's own coordinates, unmapped"};
    // incompleteNote always has a value here, because pads exist and no matrix was fitted.
    if (!m_fit.matrix)
        return {m_fit.refusal, *incompleteNote()};
    return FitReport(padPairs(), m_fit, m_options, tolerance);
}

}  // namespace holvane
