#pragma once

#include <optional>
#include <vector>

namespace holvane {

struct ArcPoint {
    double x = 0.0;
    double y = 0.0;
};
using ArcPoints = std::vector<ArcPoint>;

// The points an arc is cut into, and whether there were too few of them for its tolerance.
struct ArcPath {
    ArcPoints points;     // start left out, end exactly last
    bool capped = false;  // the tolerance asked for more than the most points allowed
};

// The points along a circular arc from start to end, close enough that no chord strays more
// than tolerance from the arc, and never more than maxPoints of them (the chords of a larger
// arc stray further). The centre is given, or (with radius) found from it: a positive radius
// takes the arc of at most half a turn, a negative one the longer arc. Equal start and end
// with a centre make a full circle. An arc with no sound geometry (no finite centre, zero
// radius, points too far out to be finite) becomes the straight step to end.
ArcPath ArcToPoints(ArcPoint start, ArcPoint end, bool clockwise, std::optional<double> radius,
                    ArcPoint centre, double tolerance, int maxPoints);

}  // namespace holvane
