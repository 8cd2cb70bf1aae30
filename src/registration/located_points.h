#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/nc_job.h"
#include "registration/affine.h"
#include "registration/fit.h"

namespace holvane {

// One registration pair: a pad of the drawing and where the machine stood over it.
struct LocatedPoint {
    double machineX = 0.0;           // the controller's X readout at Locate, as it came
    double machineY = 0.0;           // the controller's Y readout
    const NCCoord* coord = nullptr;  // the pad, a record of the current job; not owned
};

// The located points (at most kMaxPoints, no record twice, in the order of first location) and
// the board-to-machine mapping fitted to them (FitBoardToMachine). Without pads there is no
// mapping; after a Delete that leaves pads which fit no mapping, the earlier mapping stays in
// force but Goto is refused until the pads fit again.
class Registration {
public:
    static constexpr std::size_t kMaxPoints = kMaxFitPads;

    // What a Locate did with the position read for a pad.
    enum class Stored {
        Replaced,  // the pad was located before: its readout was replaced
        Appended,  // a new located pad
        Refused,   // kMaxPoints pads are located already: nothing changed
        Singular,  // the pad would make the pads singular: nothing changed
    };
    struct LocateResult {
        Stored stored = Stored::Appended;
        bool solved = false;    // the mapping in force is fitted to the located pads
        bool singular = false;  // the pads, with this one, fit no mapping
        std::string error;      // when singular: "singular matrix", why, and what to do
    };

    // Stores the machine position (machine units) for pad: replaces its readout or appends a
    // new pad, and fits the mapping again. Refuses a pad beyond kMaxPoints and a new pad that
    // would leave the pads singular (a second pad at one board point, a third nearly on the
    // line of the others), keeping everything as it was.
    LocateResult locate(const NCCoord* pad, double machineX, double machineY);

    // True when pad has a located point.
    bool isLocated(const NCCoord* pad) const;
    // The pad Delete removes: selected when it is located, otherwise the last located pad; null
    // when none is located.
    const NCCoord* padToDelete(const NCCoord* selected) const;
    // Removes pad's point, keeping the others in order, and fits the mapping to the others
    // (none left: no mapping). True when the mapping in force is fitted to the pads left.
    bool remove(const NCCoord* pad);
    // Moves every located point to the record moved gives for its pad (a job read again with
    // the same records); the positions and the mapping stay.
    void rebind(const std::function<const NCCoord*(const NCCoord*)>& moved);
    // Removes every located pad and the mapping with them (ClearLocatedPoints).
    void ClearLocatedPoints();
    // Empties the list and sets the mapping to the identity, unsolved: the located points and
    // the mapping belong to a drawing that is gone (a new drill file, a turned board). The fit
    // options stay.
    void resetForNewJob();
    // Fits the mapping to the located pads again; false, with the mapping unchanged, when they
    // are singular. No pads: no mapping, true.
    bool SolveRegistration();
    // Puts back pads saved earlier, in order, and fits the mapping to them; when they are
    // singular, earlier (solved or not) stays in force as it was when they were saved.
    void restore(std::vector<LocatedPoint> points, const Matrix3& earlier, bool earlierSolved);

    // The options of the fit: the rigid choice for two pads, the board's and the machine's
    // units. Changing them fits the mapping again.
    void setFitOptions(const FitOptions& options);
    const FitOptions& fitOptions() const { return m_options; }

    // Whether Goto may move the machine: the mapping in force is fitted to the located pads,
    // or there are neither pads nor mapping.
    bool mayGoto() const;
    // Why Goto may not move the machine, for the log; no value when it may.
    std::optional<std::string> gotoRefusal() const;
    // One line for the log when pads are located but fit no mapping: what a program uses
    // instead. No value otherwise.
    std::optional<std::string> incompleteNote() const;
    // The log lines after a Locate or a Delete: FitReport of the located pads with tolerance
    // (machine units), or why they fit no mapping, or that no pad is located.
    std::vector<std::string> fitReport(double tolerance) const;

    // The located pads as the fit sees them, in order.
    std::vector<PadPair> padPairs() const;
    // The fit of the located pads as they are (also when singular).
    const BoardFit& fit() const { return m_fit; }
    // Each located pad's residual under the mapping in force, in order; empty when the pads fit
    // no mapping.
    std::vector<PadResidual> residuals() const;

    // True when the mapping was fitted to located pads and not reset since.
    bool solved() const { return m_solved; }
    // The mapping for programs and moves.
    MachineMapping mapping() const { return {m_boardToMachine, m_solved}; }

    const std::vector<LocatedPoint>& locatedPoints() const { return m_points; }
    const Matrix3& boardToMachine() const { return m_boardToMachine; }

private:
    // Fits m_fit to the pads and puts its mapping in force; false, mapping unchanged, when
    // they are singular.
    bool refit();

    std::vector<LocatedPoint> m_points;
    FitOptions m_options;
    BoardFit m_fit;
    Matrix3 m_boardToMachine{};  // all zero until the first drill file is opened
    bool m_solved = false;
};

}  // namespace holvane
