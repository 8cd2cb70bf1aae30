#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "order/travel.h"

namespace holvane {

struct NearestCandidates;

// A balanced k-d tree over a fixed set of points for nearest-neighbour questions. Its answers
// depend only on the points (ties go to the lower index), so they are the same on every
// machine; clustered and repeated points cost no more than spread ones.
class PointIndex {
public:
    PointIndex(std::span<const PlanePoint> points, TravelMetric metric);

    // The k points nearest to point `of` (itself excluded), nearest first, appended to out.
    // Fewer when there are not that many.
    void nearest(std::uint32_t of, int k, std::vector<std::uint32_t>& out) const;

    // The k points nearest to where, nearest first, appended to out (present or not).
    void nearestTo(PlanePoint where, int k, std::vector<std::uint32_t>& out) const;

    // Takes a point out of the answers of nearestPresent.
    void remove(std::uint32_t point);
    // The present point nearest to where, or -1 when none is left.
    std::int64_t nearestPresent(PlanePoint where) const;

private:
    void build(std::uint32_t lo, std::uint32_t hi);
    double key(double dx, double dy) const;
    double planeKey(double d) const;
    void search(std::uint32_t lo, std::uint32_t hi, double qx, double qy, std::uint32_t self,
                NearestCandidates& best) const;
    void searchPresent(std::uint32_t lo, std::uint32_t hi, double qx, double qy, double& bestKey,
                       std::int64_t& bestSlot) const;

    TravelMetric m_metric;
    std::vector<std::uint32_t> m_id;        // point index at each slot of the tree
    std::vector<std::uint32_t> m_slot;      // slot of each point
    std::vector<double> m_x, m_y;           // coordinates by slot
    std::vector<std::uint8_t> m_axis;       // split axis of the node whose middle is the slot
    std::vector<std::uint32_t> m_present;   // present points of the node whose middle is the slot
    std::vector<std::uint8_t> m_isPresent;  // by slot
};

// Room NearestNeighbours may keep between calls.
struct NeighbourScratch {
    std::vector<std::uint32_t> start, members, cellOf, fill;
    std::vector<double> xs, ys;
};

// The k nearest neighbours of every point (the point itself excluded), nearest first, ties to
// the lower index: k entries a point, -1 where a set has fewer than k + 1 points. Spread points
// are found through a grid of cells, clustered ones through a PointIndex.
std::vector<std::int32_t> NearestNeighbours(std::span<const PlanePoint> points, int k,
                                            TravelMetric metric);
// The same into out, with scratch's room.
void NearestNeighbours(std::span<const PlanePoint> points, int k, TravelMetric metric,
                       std::vector<std::int32_t>& out, NeighbourScratch& scratch);

}  // namespace holvane
