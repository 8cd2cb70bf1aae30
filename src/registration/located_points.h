#pragma once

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
    // Empties the list; the mapping stays (ClearLocatedPoints).
    void ClearLocatedPoints();
    // Empties the list and sets the mapping to the identity, as a new drill file is opened.
    void resetForNewJob();
    // Solves the mapping from the three points; false, with the mapping unchanged, when the
    // pads do not span the plane.
    bool SolveRegistration();

    // Whether Goto may move the machine: three points, or none with the identity mapping.
    bool mayGoto() const;

    const std::vector<LocatedPoint>& locatedPoints() const { return m_points; }
    const Matrix3& boardToMachine() const { return m_boardToMachine; }

private:
    std::vector<LocatedPoint> m_points;
    Matrix3 m_boardToMachine{};  // all zero until the first drill file is opened
};

}  // namespace holvane
