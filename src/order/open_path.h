#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "order/travel.h"

namespace holvane {

// Sets and jobs up to this many points are shortened across their groups (ShortenAcrossGroups).
inline constexpr std::size_t kLargestGroupedPath = 25000;
// The part of the perturbation rounds ShortenAcrossGroups spends.
inline constexpr double kAcrossGroupsShare = 0.5;

// A short open path through every one of points, starting from start (a point of its own, not
// one of points; the travel from it counts) and ending wherever suits it: the order to visit
// points in, as their indices. With freeStart the path may begin anywhere (the travel from
// start does not count) and is given from whichever of its ends lies nearer start.
// Nearby points are joined greedily, then the path is shortened by moves among each point's
// nearest neighbours (2-opt, moving runs of up to three points) and a fixed number of
// perturb-and-repair rounds; twelve points or fewer are ordered exactly. jobSize, when larger
// than the set, is the number of points of the whole job the set belongs to: the work spent
// is bounded per job (about 20,000 rounds), and a job of more than 25,000 points gets a quicker
// search without them. Sets of more than 25,000 points are cut into pieces of about 20,000 along
// a Hilbert curve, each piece ending where the next begins, so the work grows in step with the
// number of points. The result depends only on the arguments: the same on every machine and
// every run.
// share is the part of the perturbation rounds the search spends (1 - kAcrossGroupsShare for a
// set that ShortenAcrossGroups works on next).
std::vector<std::uint32_t> ShortOpenPath(std::span<const PlanePoint> points, PlanePoint start,
                                         TravelMetric metric, bool freeStart = false,
                                         std::size_t jobSize = 0, double share = 1.0);

// A path through points no longer than order (the travel from start counts unless freeStart)
// that visits the same groups in the same order, each group whole, where group gives each
// point's group and order visits them in ascending order: where one group ends and the next
// begins is chosen for the path as a whole, not group by group, with the moves of ShortOpenPath
// (each point's candidates: its nearest in its group and the nearest few of the groups before and
// after) and kAcrossGroupsShare of its perturbation rounds. A small job, whose rounds leave
// most of the job's bound unspent, spends it on up to four such searches from the same start
// and keeps the shortest path. Sets and jobs (jobSize) of more than kLargestGroupedPath points
// keep order as it is. The same on every machine.
std::vector<std::uint32_t> ShortenAcrossGroups(std::span<const PlanePoint> points,
                                               std::span<const std::uint32_t> group,
                                               std::span<const std::uint32_t> order,
                                               PlanePoint start, TravelMetric metric,
                                               bool freeStart = false, std::size_t jobSize = 0);

// The travel from start through points in the order given.
double OpenPathLength(std::span<const PlanePoint> points, std::span<const std::uint32_t> order,
                      PlanePoint start, TravelMetric metric);

}  // namespace holvane
