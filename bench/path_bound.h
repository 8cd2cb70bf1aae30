#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bench/spanning_tree.h"
#include "order/travel.h"

// The Held-Karp lower bound of the shortest open path through a set of points: a node at no
// distance from every point closes the path into a tour, and the bound is the best
// penalised 1-tree found by subgradient steps (Held and Karp; Volgenant and Jonker's step
// rule). Never below the minimum spanning tree. Dense (O(n^2) a step): for sets of a few
// thousand points.
namespace holvane::bench {

inline double HeldKarpPathBound(const std::vector<PlanePoint>& points, double upperBound,
                                int steps = 150) {
    const std::size_t n = points.size();
    if (n < 3)
        return n == 2 ? TravelDistance(points[0], points[1], TravelMetric::Euclidean) : 0.0;
    constexpr double kFar = std::numeric_limits<double>::infinity();
    std::vector<double> penalty(n, 0.0);
    std::vector<double> key(n);
    std::vector<int> parent(n);
    std::vector<char> inTree(n);
    std::vector<int> degree(n);
    std::vector<int> lastDegree(n, 2);
    double best = 0.0;
    double lambda = 2.0;
    int sinceBetter = 0;
    for (int step = 0; step < steps; ++step) {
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
            for (std::size_t v = 0; v < n; ++v) {
                if (inTree[v])
                    continue;
                const double c =
                    TravelDistance(p, points[v], TravelMetric::Euclidean) + penalty[u] + penalty[v];
                if (c < key[v]) {
                    key[v] = c;
                    parent[v] = static_cast<int>(u);
                }
            }
        }
        // The closing node joins the two points of least penalty.
        std::size_t a = 0, b = 1;
        if (penalty[b] < penalty[a])
            std::swap(a, b);
        for (std::size_t v = 2; v < n; ++v) {
            if (penalty[v] < penalty[a]) {
                b = a;
                a = v;
            } else if (penalty[v] < penalty[b]) {
                b = v;
            }
        }
        ++degree[a];
        ++degree[b];
        double sum = 0.0;
        for (const double p : penalty)
            sum += p;
        const double bound = tree + penalty[a] + penalty[b] - 2.0 * sum;
        if (bound > best + 1e-9) {
            best = bound;
            sinceBetter = 0;
        } else if (++sinceBetter >= 10) {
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
    return std::max(best, SpanningTree(points).weight());
}

}  // namespace holvane::bench
