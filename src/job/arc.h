#pragma once

#include <optional>
#include <vector>

namespace holvane {

struct ArcPoint {
    double x = 0.0;
    double y = 0.0;
};
using ArcPoints = std::vector<ArcPoint>;

// The points along a circular arc from start to end (start left out, end exactly last), close
// enough that no chord strays more than tolerance from the arc. The centre is given, or (with
// radius) found from it: a positive radius takes the arc of at most half a turn, a negative one
// the longer arc. Equal start and end with a centre make a full circle. An arc with no sound
// geometry (no finite centre, zero radius) becomes the straight step to end.
ArcPoints ArcToPoints(ArcPoint start, ArcPoint end, bool clockwise, std::optional<double> radius,
                      ArcPoint centre, double tolerance);

}  // namespace holvane
