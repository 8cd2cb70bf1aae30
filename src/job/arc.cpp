/*
 * Flattens a circular arc into chord end points for a path that ends at end. With a radius, the
 * centre is first found from the chord. Then the start and end angles give the sweep, and the
 * tolerance gives the chord count. Points are placed at equal angle steps, each on a radius
 * blended from the start's to the end's.
 */
#include "job/arc.h"

#include <algorithm>
#include <cmath>

namespace holvane {
namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

ArcPath ArcToPoints(ArcPoint start, ArcPoint end, bool clockwise, std::optional<double> radius,
                    ArcPoint centre, double tolerance, int maxPoints) {
    const ArcPath straight = {{end}, false};
    if (radius) {
        const double dx = end.x - start.x;
        const double dy = end.y - start.y;
        const double chord = std::hypot(dx, dy);
        const double r = std::fabs(*radius);
        if (!(chord > 0.0) || !(r > 0.0) || !std::isfinite(chord) || !std::isfinite(r))
            return straight;
        // The centre sits on the chord's perpendicular bisector: to the left of the direction
        // of travel for a short counter-clockwise arc, to the right for a short clockwise one.
        const double half = chord / 2;
        // A radius shorter than half the chord clamps the rise to zero, putting the centre at the
        // chord's middle. With start (0,0), end (2,0), radius sqrt 2 and counter-clockwise travel,
        // the rise is 1 and the centre (1,1), a quarter turn.
        const double rise = std::sqrt(std::max(r * r - half * half, 0.0));
        const double side = (clockwise ? -1.0 : 1.0) * (*radius > 0 ? 1.0 : -1.0);
        centre = {start.x + dx / 2 - dy / chord * rise * side,
                  start.y + dy / 2 + dx / chord * rise * side};
    }
    const double r0 = std::hypot(start.x - centre.x, start.y - centre.y);
    const double r1 = std::hypot(end.x - centre.x, end.y - centre.y);
    if (!std::isfinite(r0) || !std::isfinite(r1) || !(r0 > 0.0) || !(r1 > 0.0))
        return straight;
    const double a0 = std::atan2(start.y - centre.y, start.x - centre.x);
    const double a1 = std::atan2(end.y - centre.y, end.x - centre.x);
    double sweep = clockwise ? a0 - a1 : a1 - a0;
    // Equal start and end angles give a zero sweep, which becomes a full turn.
    while (sweep <= 1e-12)
        sweep += 2 * kPi;
    if (sweep > 2 * kPi)
        sweep = 2 * kPi;
    const double r = std::max(r0, r1);
    // A chord of angle a strays r (1 - cos(a / 2)) from the arc at its middle.
    double wanted = 1.0;
    if (r > tolerance) {
        // With radius 1 and tolerance 0.01 the step is 0.283 rad, so a quarter turn of 1.571 rad
        // needs 6 segments.
        const double step = 2 * std::acos(1 - tolerance / r);
        wanted = std::max(std::ceil(sweep / step), 1.0);  // infinite when step is 0
    }
    ArcPath path;
    path.capped = wanted > maxPoints;
    const int segments = path.capped ? std::max(maxPoints, 1) : static_cast<int>(wanted);
    ArcPoints& points = path.points;
    points.reserve(static_cast<std::size_t>(segments));
    const double direction = clockwise ? -1.0 : 1.0;
    // Only the inner points are computed here; the end is appended as given, so no rounding moves
    // it.
    for (int k = 1; k < segments; ++k) {
        const double t = static_cast<double>(k) / segments;
        const double angle = a0 + direction * sweep * t;
        const double radiusHere = r0 + (r1 - r0) * t;
        const ArcPoint point = {centre.x + radiusHere * std::cos(angle),
                                centre.y + radiusHere * std::sin(angle)};
        if (!std::isfinite(point.x) || !std::isfinite(point.y))
            return straight;
        points.push_back(point);
    }
    points.push_back(end);
    return path;
}

}  // namespace holvane
