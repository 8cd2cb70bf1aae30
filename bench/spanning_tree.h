/*
 * Computes the total length of a Euclidean minimum spanning tree over a point list it borrows.
 * weight builds a k-d tree over index slots, then repeats rounds. In each round, every point asks
 * the tree for its nearest point in another union-find component, and each component keeps its
 * shortest such link; the links are then merged shortest first. Tree nodes carry a component label
 * refreshed each round. The search takes its query, component and best distance from members set
 * before each call.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "order/travel.h"

// The weight of a Euclidean minimum spanning tree, exactly: Borůvka's rounds, each component's
// shortest link to another found through a k-d tree that passes over subtrees wholly inside the
// asking component. A lower bound for any path through the points.
namespace holvane::bench {

class SpanningTree {
public:
    // Only a reference to points is kept, so they must outlive the object. weight rebuilds its
    // slots, nodes and roots, so it can be called again.
    explicit SpanningTree(const std::vector<PlanePoint>& points) : m_points(points) {}

    double weight() {
        const std::size_t n = m_points.size();
        // Zero or one point has no links, so the weight is 0.
        if (n < 2)
            return 0.0;
        m_slots.resize(n);
        std::iota(m_slots.begin(), m_slots.end(), 0u);
        m_nodes.clear();
        build(0, static_cast<std::uint32_t>(n));
        m_root.resize(n);
        std::iota(m_root.begin(), m_root.end(), 0u);
        // Every point starts as its own component, and each round joins every component to at
        // least one other.
        std::size_t components = n;
        double total = 0.0;
        std::vector<double> best(n);
        std::vector<std::uint32_t> to(n);
        std::vector<std::uint32_t> from(n);
        std::vector<std::uint32_t> label(n);
        while (components > 1) {
            // label fixes each point's component root for the whole round; unions made later in
            // the round do not change it.
            for (std::uint32_t i = 0; i < n; ++i)
                label[i] = find(i);
            m_label = &label;
            labelNodes(0);
            std::fill(best.begin(), best.end(), kFar);
            // best[c] is shared by all points of component c, so each search starts from the
            // component's best so far. It records only a strictly shorter link, and boxes no
            // nearer than that are pruned.
            for (const std::uint32_t p : m_slots) {
                const std::uint32_t c = label[p];
                m_query = p;
                m_component = c;
                m_best = best[c];
                m_bestPoint = kNone;
                search(0);
                if (m_bestPoint != kNone) {
                    best[c] = m_best;
                    from[c] = p;
                    to[c] = m_bestPoint;
                }
            }
            struct Link {
                double length;
                std::uint32_t a, b;
            };
            std::vector<Link> links;
            // Only roots (label[c] == c) stand for components, and each gives its one shortest
            // link.
            for (std::uint32_t c = 0; c < n; ++c) {
                if (label[c] == c && best[c] < kFar)
                    links.push_back({best[c], from[c], to[c]});
            }
            // Merging shortest first with a find check adds each link only if it joins two
            // components. When two components pick the same link, or equal-length links would
            // close a cycle, the extra link is skipped and not counted.
            std::sort(links.begin(), links.end(),
                      [](const Link& l, const Link& r) { return l.length < r.length; });
            for (const Link& l : links) {
                const std::uint32_t ra = find(l.a);
                const std::uint32_t rb = find(l.b);
                if (ra == rb)
                    continue;
                m_root[ra] = rb;
                total += l.length;
                --components;
            }
        }
        return total;
    }

private:
    static constexpr double kFar = std::numeric_limits<double>::infinity();
    static constexpr std::uint32_t kNone = 0xffffffffu;
    struct Node {
        // lo and hi index a range of m_slots. left and right are -1 on leaves. The box bounds
        // every point of the range.
        std::uint32_t lo = 0, hi = 0;
        std::int32_t left = -1, right = -1;
        double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
        std::uint32_t label = kNone;  // the component of every point below, or kNone
    };

    std::uint32_t find(std::uint32_t v) {
        while (m_root[v] != v) {
            // Path halving: each step points v at its grandparent, shortening chains for later
            // finds.
            m_root[v] = m_root[m_root[v]];
            v = m_root[v];
        }
        return v;
    }

    std::int32_t build(std::uint32_t lo, std::uint32_t hi) {
        Node node;
        node.lo = lo;
        node.hi = hi;
        node.minX = node.minY = kFar;
        node.maxX = node.maxY = -kFar;
        for (std::uint32_t s = lo; s < hi; ++s) {
            const PlanePoint& p = m_points[m_slots[s]];
            node.minX = std::min(node.minX, p.x);
            node.maxX = std::max(node.maxX, p.x);
            node.minY = std::min(node.minY, p.y);
            node.maxY = std::max(node.maxY, p.y);
        }
        const auto at = static_cast<std::int32_t>(m_nodes.size());
        m_nodes.push_back(node);
        // Ranges of more than 8 points are split at the median along the box's longer side, using
        // nth_element over the slot range. For example, 20 slots split into 10 and 10, then into 5
        // and 5, which stay leaves.
        if (hi - lo > 8) {
            const bool alongX = node.maxX - node.minX >= node.maxY - node.minY;
            const std::uint32_t mid = lo + (hi - lo) / 2;
            std::nth_element(m_slots.begin() + lo, m_slots.begin() + mid, m_slots.begin() + hi,
                             [&](std::uint32_t a, std::uint32_t b) {
                                 return alongX ? m_points[a].x < m_points[b].x
                                               : m_points[a].y < m_points[b].y;
                             });
            const std::int32_t left = build(lo, mid);
            const std::int32_t right = build(mid, hi);
            // Written through the index, not the local node, because the recursive push_back calls
            // can reallocate m_nodes.
            m_nodes[at].left = left;
            m_nodes[at].right = right;
        }
        return at;
    }

    // A leaf gets its points' shared component, or kNone when they differ. An inner node gets its
    // children's label when they agree.
    std::uint32_t labelNodes(std::int32_t at) {
        Node& node = m_nodes[at];
        std::uint32_t label;
        if (node.left < 0) {
            label = (*m_label)[m_slots[node.lo]];
            for (std::uint32_t s = node.lo + 1; s < node.hi && label != kNone; ++s) {
                if ((*m_label)[m_slots[s]] != label)
                    label = kNone;
            }
        } else {
            const std::uint32_t left = labelNodes(node.left);
            const std::uint32_t right = labelNodes(m_nodes[at].right);
            label = left == right ? left : kNone;
        }
        m_nodes[at].label = label;
        return label;
    }

    double boxDistance(const Node& node, const PlanePoint& p) const {
        // Each axis takes the gap on whichever side of the box p falls, or 0 inside, so the result
        // is 0 for a point within the box.
        const double dx = std::max({node.minX - p.x, 0.0, p.x - node.maxX});
        const double dy = std::max({node.minY - p.y, 0.0, p.y - node.maxY});
        return std::sqrt(dx * dx + dy * dy);
    }

    void search(std::int32_t at) {
        const Node& node = m_nodes[at];
        // Skips subtrees whose points all lie in the asking component, and boxes no nearer than
        // the best link found so far.
        if (node.label == m_component)
            return;
        const PlanePoint& q = m_points[m_query];
        if (boxDistance(node, q) >= m_best)
            return;
        if (node.left < 0) {
            for (std::uint32_t s = node.lo; s < node.hi; ++s) {
                const std::uint32_t p = m_slots[s];
                if ((*m_label)[p] == m_component)
                    continue;
                const double d = TravelDistance(q, m_points[p], TravelMetric::Euclidean);
                if (d < m_best) {
                    m_best = d;
                    m_bestPoint = p;
                }
            }
            return;
        }
        const Node& left = m_nodes[node.left];
        const Node& right = m_nodes[node.right];
        // The nearer child is searched first, so m_best shrinks sooner and the farther child is
        // more often pruned.
        if (boxDistance(left, q) <= boxDistance(right, q)) {
            search(node.left);
            search(node.right);
        } else {
            search(node.right);
            search(node.left);
        }
    }

    const std::vector<PlanePoint>& m_points;
    std::vector<std::uint32_t> m_slots;
    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_root;
    const std::vector<std::uint32_t>* m_label = nullptr;
    std::uint32_t m_query = 0;
    std::uint32_t m_component = 0;
    double m_best = 0.0;
    std::uint32_t m_bestPoint = kNone;
};

}  // namespace holvane::bench
