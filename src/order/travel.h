#pragma once

#include <algorithm>
#include <cmath>

namespace holvane {

// A point of the plane the machine travels in (program units).
struct PlanePoint {
    double x = 0.0;
    double y = 0.0;
};

// How a rapid move's length is measured: along the straight line (machines that move their
// axes together, as LinuxCNC and Mach do), or by the larger of |dx| and |dy| (machines whose
// axes each run at full speed on their own, as grbl's rapids do).
enum class TravelMetric { Euclidean, Chebyshev };

// The travel between a and b under metric.
inline double TravelDistance(PlanePoint a, PlanePoint b, TravelMetric metric) {
    const double dx = std::fabs(a.x - b.x);
    const double dy = std::fabs(a.y - b.y);
    return metric == TravelMetric::Euclidean ? std::sqrt(dx * dx + dy * dy) : std::max(dx, dy);
}

}  // namespace holvane
