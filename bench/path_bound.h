#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "bench/spanning_tree.h"
#include "order/travel.h"

// The Held-Karp lower bound of the shortest open path that drills groups of points one group
// after the other, each group whole, from anywhere in the first group to anywhere in the last.
//
// The path is closed into a tour by a node at no distance from the first group's and the last
// group's points. Links between points of neighbouring groups cost a premium on top of their
// length, and links between groups further apart are not allowed. Every path of that kind
// crosses from one group to the next exactly once, so it pays the premium exactly (groups - 1)
// times and the bound takes that back. With a large premium, the penalised 1-trees that
// approach the bound have each group's points chained through the group, entered and left once,
// and a point where the path crosses has one link inside its group: the bound sees where a
// group's path must start and end, which a sum of bounds of each group alone does not. The best
// penalised 1-tree is found by subgradient steps (Held and Karp; Volgenant and Jonker's step
// rule). Never below the minimum spanning tree of one group. Dense (O(n^2) a step): for boards
// of a few thousand points.
namespace holvane::bench {

inline double HeldKarpGroupsBoundAimingAt(const std::vector<std::vector<PlanePoint>>& groups,
                                          double upperBound, int steps) {
    std::vector<PlanePoint> points;
    std::vector<int> groupOf;
    std::vector<std::size_t> begin;  // each group's first point, and one past the last
    for (std::size_t g = 0; g < groups.size(); ++g) {
        begin.push_back(points.size());
        for (const PlanePoint& p : groups[g]) {
            points.push_back(p);
            groupOf.push_back(static_cast<int>(g));
        }
    }
    begin.push_back(points.size());
    const std::size_t n = points.size();
    const int last = static_cast<int>(groups.size()) - 1;
    if (n < 2)
        return 0.0;
    if (groups.size() == 1 && n == 2)
        return TravelDistance(points[0], points[1], TravelMetric::Euclidean);

    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const PlanePoint& p : points) {
        low = std::min({low, p.x, p.y});
        high = std::max({high, p.x, p.y});
    }
    const double premium = 4.0 * std::max(1.0, high - low);
    const double crossings = premium * last;

    constexpr double kFar = std::numeric_limits<double>::infinity();
    std::vector<double> penalty(n, 0.0);
    std::vector<double> key(n);
    std::vector<int> parent(n);
    std::vector<char> inTree(n);
    std::vector<int> degree(n);
    std::vector<int> lastDegree(n, 2);
    double best = -kFar;
    double lambda = 2.0;
    int sinceBetter = 0;
    const int patience = std::max(10, std::min(50, static_cast<int>(n / 20)));
    upperBound += crossings;
    for (int step = 0; step < steps && lambda > 1e-6; ++step) {
        // The penalised minimum spanning tree of the points (Prim, dense).
        std::fill(key.begin(), key.end(), kFar);
        std::fill(inTree.begin(), inTree.end(), 0);
        std::fill(degree.begin(), degree.end(), 0);
        key[0] = 0.0;
        parent[0] = -1;
        double tree = 0.0;
        for (std::size_t added = 0; added < n; ++added) {
            std::size_t u = n;
            for (std::size_t v = 0; v < n; ++v) {
                if (!inTree[v] && (u == n || key[v] < key[u]))
                    u = v;
            }
            inTree[u] = 1;
            tree += key[u];
            if (parent[u] >= 0) {
                ++degree[u];
                ++degree[static_cast<std::size_t>(parent[u])];
            }
            const PlanePoint& p = points[u];
            const int g = groupOf[u];
            const std::size_t from = begin[static_cast<std::size_t>(std::max(0, g - 1))];
            const std::size_t to = begin[static_cast<std::size_t>(std::min(last, g + 1)) + 1];
            for (std::size_t v = from; v < to; ++v) {
                if (inTree[v])
                    continue;
                const double c = TravelDistance(p, points[v], TravelMetric::Euclidean) +
                                 penalty[u] + penalty[v] + (groupOf[v] != g ? premium : 0.0);
                if (c < key[v]) {
                    key[v] = c;
                    parent[v] = static_cast<int>(u);
                }
            }
        }
        // The closing node joins the point of least penalty of the first group to the one of
        // the last group (the two least of a single group).
        auto least = [&](std::size_t from, std::size_t to, std::size_t other) {
            std::size_t found = n;
            for (std::size_t v = from; v < to; ++v) {
                if (v != other && (found == n || penalty[v] < penalty[found]))
                    found = v;
            }
            return found;
        };
        const std::size_t a = least(begin[0], begin[1], n);
        const std::size_t b = least(begin[static_cast<std::size_t>(last)], n, a);
        ++degree[a];
        ++degree[b];
        double sum = 0.0;
        for (const double p : penalty)
            sum += p;
        const double bound = tree + penalty[a] + penalty[b] - 2.0 * sum;
        if (bound > best + 1e-9) {
            best = bound;
            sinceBetter = 0;
        } else if (++sinceBetter >= patience) {
            lambda /= 2.0;
            sinceBetter = 0;
        }
        double norm = 0.0;
        for (std::size_t v = 0; v < n; ++v)
            norm += double(degree[v] - 2) * (degree[v] - 2);
        if (norm == 0.0)
            break;  // the 1-tree is a path: the bound is the optimum
        const double t = lambda * (upperBound - bound) / norm;
        for (std::size_t v = 0; v < n; ++v) {
            penalty[v] += t * (0.7 * (degree[v] - 2) + 0.3 * (lastDegree[v] - 2));
            lastDegree[v] = degree[v];
        }
    }
    double tree = 0.0;
    for (const std::vector<PlanePoint>& group : groups)
        tree = std::max(tree, SpanningTree(group).weight());
    return std::max(best - crossings, tree);
}

// The step rule aims at a target: the length of a known path. How close the steps come to the
// bound depends on that target in ways no rule foresees (on one 60-point board, aiming at the
// best known path stops 1.7% short, aiming 1% above it reaches within 0.1% of that path), so
// the bound aims at a few targets from the known path upwards and keeps the highest; each is a
// lower bound.
inline double HeldKarpGroupsBound(const std::vector<std::vector<PlanePoint>>& groups,
                                  double upperBound, int steps = 3000) {
    double best = 0.0;
    for (const double above : {1.0, 1.01, 1.03, 1.1})
        best = std::max(best, HeldKarpGroupsBoundAimingAt(groups, upperBound * above, steps));
    return best;
}

// The length of the shortest open path that drills groups of points one group after the other,
// each whole, from anywhere in the first group to anywhere in the last, found exactly: dynamic
// programming over the subsets of each group, started from the best way into each of its
// points. Nothing when a group has more than 20 points.
inline std::optional<double> ExactGroupsPath(const std::vector<std::vector<PlanePoint>>& groups) {
    constexpr std::size_t kLargest = 20;
    constexpr double kFar = std::numeric_limits<double>::infinity();
    for (const std::vector<PlanePoint>& group : groups) {
        if (group.size() > kLargest)
            return std::nullopt;
    }
    std::vector<double> best;  // the shortest way through the groups so far, ending at each point
    const std::vector<PlanePoint>* before = nullptr;
    for (const std::vector<PlanePoint>& group : groups) {
        const std::size_t k = group.size();
        if (k == 0)
            continue;
        auto d = [](PlanePoint a, PlanePoint b) {
            return TravelDistance(a, b, TravelMetric::Euclidean);
        };
        const std::size_t subsets = std::size_t{1} << k;
        std::vector<double> path(subsets * k, kFar);
        for (std::size_t j = 0; j < k; ++j) {
            double in = before ? kFar : 0.0;
            for (std::size_t e = 0; before && e < before->size(); ++e)
                in = std::min(in, best[e] + d((*before)[e], group[j]));
            path[(std::size_t{1} << j) * k + j] = in;
        }
        for (std::size_t set = 1; set < subsets; ++set) {
            for (std::size_t j = 0; j < k; ++j) {
                const double here = path[set * k + j];
                if (!(set >> j & 1) || here == kFar)
                    continue;
                for (std::size_t next = 0; next < k; ++next) {
                    if (set >> next & 1)
                        continue;
                    double& to = path[(set | std::size_t{1} << next) * k + next];
                    to = std::min(to, here + d(group[j], group[next]));
                }
            }
        }
        best.assign(path.begin() + static_cast<std::ptrdiff_t>((subsets - 1) * k), path.end());
        before = &group;
    }
    if (best.empty())
        return 0.0;
    return *std::min_element(best.begin(), best.end());
}

// The Held-Karp lower bound of the shortest open path through one set of points, aiming at one
// target only: quick, for the bound of each tool group on its own.
inline double HeldKarpPathBound(const std::vector<PlanePoint>& points, double upperBound,
                                int steps = 600) {
    return HeldKarpGroupsBoundAimingAt({points}, upperBound, steps);
}

}  // namespace holvane::bench
