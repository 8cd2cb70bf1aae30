#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/nc_job.h"
#include "registration/affine.h"

namespace holvane {

// One registration pair: a pad of the drawing and where the machine stood over it.
struct LocatedPoint {
    double machineX = 0.0;           // the controller's X readout at Locate, as it came
    double machineY = 0.0;           // the controller's Y readout
    const NCCoord* coord = nullptr;  // the pad, a record of the current job; not owned
};

// The located points (at most three, no record twice, in the order of first location) and
// the board-to-machine mapping solved from them.
class Registration {
public:
    static constexpr std::size_t kMaxPoints = 3;

    // What a Locate did with the position read for a pad.
    enum class Stored { Replaced, Appended, Refused };
    struct LocateResult {
        Stored stored;
        bool solved = false;    // three points were present and the solve succeeded
        bool singular = false;  // three points were present and the solve failed
    };

    // Stores the machine position for pad: replaces its point, appends a new one, or refuses a
    // fourth. With three points afterwards (also after a refusal) the mapping is solved again;
    // a failed solve keeps the previous mapping.
    LocateResult locate(const NCCoord* pad, double machineX, double machineY);

    // True when pad has a located point.
    bool isLocated(const NCCoord* pad) const;
    // Removes pad's point, keeping the others in order; the mapping stays.
    void remove(const NCCoord* pad);
    // Moves every located point to the record moved gives for its pad (a job read again with
    // the same records); the positions and the mapping stay.
    void rebind(const std::function<const NCCoord*(const NCCoord*)>& moved);
    // Empties the list; the mapping stays (ClearLocatedPoints).
    void ClearLocatedPoints();
    // Empties the list and sets the mapping to the identity, unsolved: the located points and
    // the mapping belong to a drawing that is gone (a new drill file, a turned board).
    void resetForNewJob();
    // Solves the mapping from the three points; false, with the mapping unchanged, when the
    // pads do not span the plane.
    bool SolveRegistration();

    // Whether Goto may move the machine: three points with a solved mapping, or none and no
    // mapping.
    bool mayGoto() const;
    // Why Goto may not move the machine, for the log; no value when it may.
    std::optional<std::string> gotoRefusal() const;
    // One line for the log when pads are located but the mapping does not come from three of
    // them: what a program uses instead. No value when the registration is complete or unused.
    std::optional<std::string> incompleteNote() const;

    // True when the mapping was solved from located pads and not reset since.
    bool solved() const { return m_solved; }
    // The mapping for programs and moves.
    MachineMapping mapping() const { return {m_boardToMachine, m_solved}; }

    const std::vector<LocatedPoint>& locatedPoints() const { return m_points; }
    const Matrix3& boardToMachine() const { return m_boardToMachine; }

private:
    std::vector<LocatedPoint> m_points;
    Matrix3 m_boardToMachine{};  // all zero until the first drill file is opened
    bool m_solved = false;
};

}  // namespace holvane
