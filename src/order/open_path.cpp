#include "order/open_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "base/memory.h"
#include "order/point_index.h"

namespace holvane {
namespace {

// Up to this many points are ordered exactly.
constexpr std::size_t kExactLimit = 12;
// Larger sets are cut into pieces along a Hilbert curve, about this big.
constexpr std::size_t kPieceLimit = kLargestGroupedPath;
constexpr std::size_t kPieceSize = 20000;
// Jobs of more points than this get the quicker search: fewer candidates, shorter runs moved,
// no perturbation.
constexpr std::size_t kLargeJob = kLargestGroupedPath;
// Perturbation rounds: this many a point, and at most this many for a whole job.
constexpr double kRoundsPerPoint = 20.0;
constexpr double kRoundsPerJob = 20000.0;
// The longest runs swapped by a perturbation.
constexpr std::uint32_t kLongestKick = 30;
// The most searches a small job's runs of groups get.
constexpr std::uint64_t kMostSearches = 4;

// A small fixed-seed generator: the same numbers on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint32_t below(std::uint32_t n) {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(m_state >> 33) % n;
    }

private:
    std::uint64_t m_state;
};

// The points of one piece as nodes. When anchored, node 0 is where the path starts and the
// others are the points; otherwise every node is a point and the path may start at any. A path
// may have to end at one chosen node. Nodes may belong to groups that the path must visit one
// after the other, each whole: a link between nodes of different groups then costs a premium for
// each group it passes, more than the path the search starts from is long, so that no move the
// search keeps (none makes the path longer) can break a group up or visit the groups out of
// order.
struct Nodes {
    std::vector<PlanePoint> at;
    bool anchored = true;
    int fixedEnd = -1;
    TravelMetric metric = TravelMetric::Euclidean;
    std::vector<std::uint32_t> group;  // by node; empty when the nodes make one group
    double premium = 0.0;

    int size() const { return static_cast<int>(at.size()); }
    double distance(int a, int b) const {
        const double length = TravelDistance(at[a], at[b], metric);
        if (group.empty() || group[a] == group[b])
            return length;
        return length + premium * (group[a] < group[b] ? group[b] - group[a] : group[a] - group[b]);
    }
};

// A candidate link of the greedy start.
struct Link {
    std::uint32_t key;  // the length as a float's bits: they sort as the lengths do
    int a, b;
};

// A 2-opt move as applied, so that it can be taken back.
struct Logged {
    int a, b, c, d;
};

// Room reused from one piece to the next: a million points in pieces would otherwise ask the
// system for fresh memory, and pay its page faults, at every piece.
struct Workspace {
    Nodes nodes;
    std::vector<std::int32_t> neighbours;
    NeighbourScratch grid;
    std::vector<Link> links, sorted;
    std::vector<std::uint32_t> count;
    std::vector<int> link, root, otherEnd, endNodes, endSlot, path;
    std::vector<unsigned char> ends;
    std::vector<PlanePoint> endPoints;
    std::vector<int> tour, pos, queue;
    std::vector<unsigned char> queued;
    std::vector<Logged> log;
};

// The shortest path through every node, from node 0 when anchored (and to the fixed end when
// there is one), by dynamic programming over the subsets: for a handful of nodes only.
std::vector<int> ExactPath(const Nodes& nodes) {
    const int first = nodes.anchored ? 1 : 0;
    const int k = nodes.size() - first;
    if (k <= 0)
        return std::vector<int>(nodes.size(), 0);
    const std::size_t subsets = std::size_t{1} << k;
    constexpr double kNone = std::numeric_limits<double>::infinity();
    std::vector<double> best(subsets * k, kNone);
    std::vector<signed char> from(subsets * k, -1);
    for (int j = 0; j < k; ++j)
        best[(std::size_t{1} << j) * k + j] = nodes.anchored ? nodes.distance(0, j + first) : 0.0;
    for (std::size_t set = 1; set < subsets; ++set) {
        for (int j = 0; j < k; ++j) {
            const double here = best[set * k + j];
            if (!(set >> j & 1) || here == kNone)
                continue;
            for (int next = 0; next < k; ++next) {
                if (set >> next & 1)
                    continue;
                const std::size_t to = (set | std::size_t{1} << next) * k + next;
                const double length = here + nodes.distance(j + first, next + first);
                if (length < best[to]) {
                    best[to] = length;
                    from[to] = static_cast<signed char>(j);
                }
            }
        }
    }
    const std::size_t all = subsets - 1;
    int last = 0;
    if (nodes.fixedEnd >= 0) {
        last = nodes.fixedEnd - first;
    } else {
        for (int j = 1; j < k; ++j) {
            if (best[all * k + j] < best[all * k + last])
                last = j;
        }
    }
    std::vector<int> path(nodes.size());
    std::size_t set = all;
    for (int at = nodes.size() - 1; at >= first; --at) {
        path[at] = last + first;
        const int previous = from[set * k + last];
        set &= ~(std::size_t{1} << last);
        last = previous;
    }
    return path;
}

// A path from node 0 built from the shortest candidate links that keep it a set of paths
// (greedy matching), whose pieces are then joined nearest end first.
// The path is left in work.path.
void GreedyPath(const Nodes& nodes, const std::vector<std::int32_t>& neighbours, int k,
                Workspace& work) {
    const int n = nodes.size();
    std::vector<Link>& links = work.links;
    links.clear();
    auto listed = [&](int of, int other) {
        for (int i = 0; i < k; ++i) {
            if (neighbours[static_cast<std::size_t>(of) * k + i] == other)
                return true;
        }
        return false;
    };
    for (int a = 0; a < n; ++a) {
        for (int i = 0; i < k; ++i) {
            const int b = neighbours[static_cast<std::size_t>(a) * k + i];
            if (b < 0 || (a > b && listed(b, a)))
                continue;
            const auto length = static_cast<float>(nodes.distance(a, b));
            std::uint32_t key = 0;
            std::memcpy(&key, &length, sizeof key);
            links.push_back({key, std::min(a, b), std::max(a, b)});
        }
    }
    // Shortest first: a stable radix sort, so equal lengths keep the order they were listed in.
    {
        std::vector<Link>& sorted = work.sorted;
        sorted.resize(links.size());
        std::vector<std::uint32_t>& count = work.count;
        count.resize(1 << 16);
        for (const int shift : {0, 16}) {
            std::fill(count.begin(), count.end(), 0);
            for (const Link& l : links)
                ++count[(l.key >> shift) & 0xffff];
            std::uint32_t sum = 0;
            for (std::uint32_t& c : count) {
                const std::uint32_t here = c;
                c = sum;
                sum += here;
            }
            for (const Link& l : links)
                sorted[count[(l.key >> shift) & 0xffff]++] = l;
            links.swap(sorted);
        }
    }

    std::vector<int>& link = work.link;
    link.assign(static_cast<std::size_t>(n) * 2, -1);
    std::vector<int>& root = work.root;
    root.resize(n);
    std::iota(root.begin(), root.end(), 0);
    // Bit 1: the piece holds the start; bit 2: it holds the fixed end. The two are joined last.
    std::vector<unsigned char>& ends = work.ends;
    ends.assign(n, 0);
    if (nodes.anchored)
        ends[0] = 1;
    if (nodes.fixedEnd >= 0)
        ends[nodes.fixedEnd] = 2;
    auto find = [&root](int v) {
        while (root[v] != v) {
            root[v] = root[root[v]];
            v = root[v];
        }
        return v;
    };
    auto degree = [&link](int v) { return (link[2 * v] >= 0) + (link[2 * v + 1] >= 0); };
    auto room = [&](int v) { return (v == 0 && nodes.anchored) || v == nodes.fixedEnd ? 1 : 2; };
    for (const Link& l : links) {
        if (degree(l.a) >= room(l.a) || degree(l.b) >= room(l.b))
            continue;
        const int ra = find(l.a);
        const int rb = find(l.b);
        if (ra == rb || (ends[ra] | ends[rb]) == 3)
            continue;
        link[2 * l.a + (link[2 * l.a] >= 0)] = l.b;
        link[2 * l.b + (link[2 * l.b] >= 0)] = l.a;
        root[ra] = rb;
        ends[rb] |= ends[ra];
    }

    // Each piece's two ends (a lone node is both).
    std::vector<int>& otherEnd = work.otherEnd;
    otherEnd.assign(n, -1);
    std::vector<int>& endNodes = work.endNodes;
    endNodes.clear();
    for (int v = 0; v < n; ++v) {
        if (degree(v) == 2 || otherEnd[v] >= 0)
            continue;
        int previous = -1;
        int at = v;
        for (;;) {
            const int next = link[2 * at] >= 0 && link[2 * at] != previous ? link[2 * at]
                             : link[2 * at + 1] != previous                ? link[2 * at + 1]
                                                                           : -1;
            if (next < 0)
                break;
            previous = at;
            at = next;
        }
        otherEnd[v] = at;
        otherEnd[at] = v;
        endNodes.push_back(v);
        if (at != v)
            endNodes.push_back(at);
    }
    std::vector<PlanePoint>& endPoints = work.endPoints;
    endPoints.clear();
    std::vector<int>& endSlot = work.endSlot;
    endSlot.assign(n, -1);
    for (std::size_t i = 0; i < endNodes.size(); ++i) {
        endPoints.push_back(nodes.at[endNodes[i]]);
        endSlot[endNodes[i]] = static_cast<int>(i);
    }
    PointIndex endIndex(endPoints, nodes.metric);
    auto take = [&](int end) {
        endIndex.remove(static_cast<std::uint32_t>(endSlot[end]));
        endIndex.remove(static_cast<std::uint32_t>(endSlot[otherEnd[end]]));
    };

    std::vector<int>& path = work.path;
    path.clear();
    auto walk = [&](int from) {
        int previous = -1;
        int at = from;
        while (at >= 0) {
            path.push_back(at);
            const int next = link[2 * at] >= 0 && link[2 * at] != previous ? link[2 * at]
                             : link[2 * at + 1] != previous                ? link[2 * at + 1]
                                                                           : -1;
            previous = at;
            at = next;
        }
    };
    const int last = nodes.fixedEnd;
    if (last >= 0)
        take(last);
    int first = 0;
    if (!nodes.anchored) {
        // A free start: the end nearest the lower left corner.
        PlanePoint corner = nodes.at[0];
        for (const PlanePoint& p : nodes.at) {
            corner.x = std::min(corner.x, p.x);
            corner.y = std::min(corner.y, p.y);
        }
        const std::int64_t nearest = endIndex.nearestPresent(corner);
        first = nearest < 0 ? -1 : endNodes[static_cast<std::size_t>(nearest)];
    }
    if (first >= 0) {
        take(first);
        walk(first);
        for (;;) {
            const std::int64_t nearest = endIndex.nearestPresent(nodes.at[path.back()]);
            if (nearest < 0)
                break;
            const int end = endNodes[static_cast<std::size_t>(nearest)];
            take(end);
            walk(end);
        }
    }
    if (last >= 0)
        walk(otherEnd[last]);
}

// Shortens a path by local moves. The path is kept as a cycle closed by a node of its own
// (the "gap", at no distance from anything) that stays beside the start, so either side of a
// reversal can be the one turned and an end move is an ordinary move.
class PathImprover {
public:
    // longestRun: the longest run of points moved elsewhere in one move, 1 to 3.
    PathImprover(const Nodes& nodes, const std::vector<std::int32_t>& neighbours, int k,
                 int longestRun, double epsilon, Workspace& work)
        : m_nodes(nodes),
          m_neighbours(neighbours),
          m_k(k),
          m_longestRun(std::clamp(longestRun, 1, 3)),
          m_gap(nodes.size()),
          m_size(nodes.size() + 1),
          m_epsilon(epsilon),
          m_tour(work.tour),
          m_pos(work.pos),
          m_queued(work.queued),
          m_queue(work.queue),
          m_log(work.log) {
        m_tour.resize(m_size);
        m_pos.resize(m_size);
        m_queued.assign(m_size, 0);
        m_queue.clear();
        m_log.clear();
    }

    void start(const std::vector<int>& path) {
        for (int i = 0; i < m_gap; ++i) {
            m_tour[i] = path[i];
            m_pos[path[i]] = i;
        }
        m_tour[m_gap] = m_gap;
        m_pos[m_gap] = m_gap;
        for (const int v : path)
            push(v);
    }

    // Applies improving moves until none is left; returns how much shorter the path became.
    double improve() {
        double gained = 0.0;
        while (m_head < m_queue.size()) {
            const int v = m_queue[m_head++];
            m_queued[v] = 0;
            const double gain = improveAround(v);
            if (gain > 0.0) {
                gained += gain;
                push(v);
            }
        }
        m_queue.clear();
        m_head = 0;
        return gained;
    }

    // Swaps two short neighbouring runs of the path at a random place, repairs the path around
    // them, and keeps the result unless it is longer (equal lengths let the search move across
    // the many ties of a board's regular pitches); rounds times.
    void perturb(std::uint64_t rounds, Random& random, std::uint32_t longestKick = kLongestKick) {
        for (std::uint64_t round = 0; round < rounds; ++round) {
            // Runs of up to a third of the path each, so small paths get their share.
            const std::uint32_t longest =
                std::max<std::uint32_t>(1, std::min<std::uint32_t>(longestKick, (m_size - 2) / 3));
            const std::uint32_t first = 1 + random.below(longest);
            const std::uint32_t second = 1 + random.below(longest);
            const int a = m_tour[random.below(static_cast<std::uint32_t>(m_size))];
            int firstEnd = a;
            bool movable = true;
            for (std::uint32_t i = 0; i < first && movable; ++i) {
                firstEnd = next(firstEnd);
                movable = !fixedNode(firstEnd);
            }
            int secondEnd = firstEnd;
            for (std::uint32_t i = 0; i < second && movable; ++i) {
                secondEnd = next(secondEnd);
                movable = !fixedNode(secondEnd);
            }
            if (!movable)
                continue;
            const int f = next(a);
            const int secondStart = next(firstEnd);
            const int c = next(secondEnd);
            const double change = distance(a, secondStart) + distance(secondEnd, f) +
                                  distance(firstEnd, c) - distance(a, f) -
                                  distance(firstEnd, secondStart) - distance(secondEnd, c);
            m_logging = true;
            m_log.clear();
            moveRun(f, firstEnd, a, secondStart, secondEnd, c, f);
            for (const int v : {a, f, firstEnd, secondStart, secondEnd, c})
                push(v);
            const double gained = improve();
            m_logging = false;
            if (change - gained < m_epsilon)
                continue;
            for (auto move = m_log.rbegin(); move != m_log.rend(); ++move)
                twoOpt(move->a, move->c, move->b, move->d);
        }
    }

    // The path without the gap, into out: from node 0 when anchored; otherwise towards the
    // fixed end, or from the end nearer near.
    void path(PlanePoint near, std::vector<int>& out) const {
        int from = 0;
        if (!m_nodes.anchored) {
            const int a = next(m_gap);
            const int b = previous(m_gap);
            const bool aFirst = m_nodes.fixedEnd >= 0 ? b == m_nodes.fixedEnd
                                : !m_nodes.group.empty() && m_nodes.group[a] != m_nodes.group[b]
                                    ? m_nodes.group[a] < m_nodes.group[b]
                                    : TravelDistance(near, m_nodes.at[a], m_nodes.metric) <=
                                          TravelDistance(near, m_nodes.at[b], m_nodes.metric);
            from = aFirst ? a : b;
        }
        out.clear();
        const int step = next(from) == m_gap ? m_size - 1 : 1;
        for (int i = 0, p = m_pos[from]; i < m_gap; ++i, p = (p + step) % m_size)
            out.push_back(m_tour[p]);
    }

private:
    double distance(int a, int b) const {
        return a == m_gap || b == m_gap ? 0.0 : m_nodes.distance(a, b);
    }
    int next(int v) const { return m_tour[m_pos[v] + 1 == m_size ? 0 : m_pos[v] + 1]; }
    int previous(int v) const { return m_tour[m_pos[v] == 0 ? m_size - 1 : m_pos[v] - 1]; }
    int step(int v, int direction) const { return direction > 0 ? next(v) : previous(v); }
    // The start, the fixed end and the gap never move; the gap's links to them never break.
    bool fixedNode(int v) const {
        return v == m_gap || (v == 0 && m_nodes.anchored) || v == m_nodes.fixedEnd;
    }
    bool fixedLink(int a, int b) const {
        if (b == m_gap)
            std::swap(a, b);
        return a == m_gap && ((b == 0 && m_nodes.anchored) || b == m_nodes.fixedEnd);
    }

    void push(int v) {
        if (v == m_gap || m_queued[v])
            return;
        m_queued[v] = 1;
        m_queue.push_back(v);
    }

    // Replaces the links a-b and c-d, where b follows a and d follows c in one direction, by
    // a-c and b-d, turning the shorter side of the cycle.
    void twoOpt(int a, int b, int c, int d) {
        if (m_logging)
            m_log.push_back({a, b, c, d});
        if (next(a) == b) {
            reverse(m_pos[b], m_pos[c]);
        } else {
            reverse(m_pos[a], m_pos[d]);
        }
    }

    // Turns the run of positions from i forward to j, or the rest of the cycle when shorter.
    void reverse(int i, int j) {
        int length = j - i;
        if (length < 0)
            length += m_size;
        ++length;
        if (2 * length > m_size) {
            const int from = j + 1 == m_size ? 0 : j + 1;
            j = i == 0 ? m_size - 1 : i - 1;
            i = from;
            length = m_size - length;
        }
        for (int swaps = length / 2; swaps > 0; --swaps) {
            const int u = m_tour[i];
            const int v = m_tour[j];
            m_tour[i] = v;
            m_pos[v] = i;
            m_tour[j] = u;
            m_pos[u] = j;
            i = i + 1 == m_size ? 0 : i + 1;
            j = j == 0 ? m_size - 1 : j - 1;
        }
    }

    // Moves the run f..l (l follows f going the way that leads from before to f) between x and
    // y, where y follows x the same way; w, one end of the run, goes beside x.
    void moveRun(int f, int l, int before, int after, int x, int y, int w) {
        twoOpt(before, f, x, y);
        if (x != after)
            twoOpt(before, x, after, l);
        if (w == f && f != l)
            twoOpt(x, l, f, y);
    }

    // The best improving move that gives v a new neighbour, applied; its gain, or 0.
    double improveAround(int v) {
        double bestGain = m_epsilon;
        int kind = 0;  // 1: 2-opt, 2: moved run
        int ta = 0, tb = 0, tc = 0, td = 0;
        int rf = 0, rl = 0, rBefore = 0, rAfter = 0, rx = 0, ry = 0, rw = 0;
        const int* candidates = &m_neighbours[static_cast<std::size_t>(v) * m_k];

        for (const int direction : {1, -1}) {
            const int b = step(v, direction);
            if (fixedLink(v, b))
                continue;
            const double old = distance(v, b);
            for (int i = 0; i < m_k; ++i) {
                const int c = candidates[i];
                if (c < 0)
                    break;
                const double closer = old - distance(v, c);
                if (closer <= m_epsilon)
                    break;
                const int d = step(c, direction);
                if (c == b || d == v || fixedLink(c, d))
                    continue;
                const double gain = closer + distance(c, d) - distance(b, d);
                if (gain > bestGain) {
                    bestGain = gain;
                    kind = 1;
                    ta = v, tb = b, tc = c, td = d;
                }
            }
        }

        if (m_size >= 8 && !fixedNode(v)) {
            for (const int direction : {1, -1}) {
                const int before = step(v, -direction);
                const double toRun = distance(before, v);
                int last = v;
                int run[3] = {v};
                for (int length = 1; length <= m_longestRun; ++length) {
                    if (length > 1) {
                        last = step(last, direction);
                        if (fixedNode(last))
                            break;
                        run[length - 1] = last;
                    }
                    const int after = step(last, direction);
                    const double freed = toRun + distance(last, after) - distance(before, after);
                    if (freed <= m_epsilon)
                        continue;
                    auto inRun = [&](int u) {
                        return u == run[0] || (length > 1 && u == run[1]) ||
                               (length > 2 && u == run[2]);
                    };
                    for (int side = 0; side < (length == 1 ? 1 : 2); ++side) {
                        const int end = side == 0 ? v : last;
                        const int other = side == 0 ? last : v;
                        const int* near = &m_neighbours[static_cast<std::size_t>(end) * m_k];
                        for (int i = 0; i < m_k; ++i) {
                            const int c = near[i];
                            if (c < 0)
                                break;
                            const double joined = distance(end, c);
                            if (joined >= freed - m_epsilon)
                                break;
                            if (inRun(c))
                                continue;
                            for (const int way : {1, -1}) {
                                const int c2 = step(c, way);
                                if (inRun(c2) || fixedLink(c, c2))
                                    continue;
                                const double gain =
                                    freed - (joined + distance(other, c2) - distance(c, c2));
                                if (gain <= bestGain)
                                    continue;
                                bestGain = gain;
                                kind = 2;
                                rf = v, rl = last, rBefore = before, rAfter = after;
                                // y follows x the way the run is read.
                                const bool forward = step(c, direction) == c2;
                                rx = forward ? c : c2;
                                ry = forward ? c2 : c;
                                rw = forward ? end : other;
                            }
                        }
                    }
                }
            }
        }

        if (kind == 1) {
            twoOpt(ta, tb, tc, td);
            for (const int u : {ta, tb, tc, td})
                push(u);
        } else if (kind == 2) {
            if (ry == rBefore) {
                // Read the other way, y comes right after the run: the same move seen from the
                // far side.
                const int z = rw == rf ? rl : rf;
                std::swap(rf, rl);
                std::swap(rBefore, rAfter);
                std::swap(rx, ry);
                rw = z;
            }
            moveRun(rf, rl, rBefore, rAfter, rx, ry, rw);
            for (const int u : {rf, rl, rBefore, rAfter, rx, ry})
                push(u);
        }
        return kind == 0 ? 0.0 : bestGain;
    }

    const Nodes& m_nodes;
    const std::vector<std::int32_t>& m_neighbours;
    int m_k;
    int m_longestRun;
    int m_gap;
    int m_size;
    double m_epsilon;
    std::vector<int>& m_tour;
    std::vector<int>& m_pos;
    std::vector<unsigned char>& m_queued;
    std::vector<int>& m_queue;
    std::size_t m_head = 0;
    bool m_logging = false;
    std::vector<Logged>& m_log;
};

// How hard to work on a piece of a job of `total` points: a real board gets many perturbation
// rounds, up to a bound for the whole job, so its ordering takes a fraction of a second however
// it divides into tools; a very large job gets the quicker search, so a million points take
// about a second.
struct Effort {
    int neighbours;
    int longestRun;
    double roundsPerPoint;
};

Effort EffortFor(std::size_t total) {
    if (total > kLargeJob)
        return {5, 2, 0.0};
    return {10, 3, std::min(kRoundsPerPoint, kRoundsPerJob / static_cast<double>(total))};
}

// Orders one piece, the points ids of all, appending it to order: from start (or, with a free
// start, from the end nearer start), ending at fixedEnd (an index into ids) unless it is
// negative.
void OrderPiece(std::span<const PlanePoint> all, std::span<const std::uint32_t> ids,
                PlanePoint start, bool freeStart, int fixedEnd, std::size_t total,
                TravelMetric metric, std::uint64_t seed, double share, Workspace& work,
                std::vector<std::uint32_t>& order) {
    Nodes& nodes = work.nodes;
    nodes.metric = metric;
    nodes.anchored = !freeStart;
    nodes.at.clear();
    if (nodes.anchored)
        nodes.at.push_back(start);
    for (const std::uint32_t id : ids)
        nodes.at.push_back(all[id]);
    const int first = nodes.anchored ? 1 : 0;
    nodes.fixedEnd = fixedEnd < 0 ? -1 : fixedEnd + first;

    std::vector<int> exact;
    const std::vector<int>* path = &exact;
    if (ids.size() <= kExactLimit) {
        exact = ExactPath(nodes);
        if (freeStart && fixedEnd < 0 && exact.size() > 1 &&
            TravelDistance(start, nodes.at[exact.back()], metric) <
                TravelDistance(start, nodes.at[exact.front()], metric))
            std::reverse(exact.begin(), exact.end());
    } else {
        const Effort effort = EffortFor(total);
        const int k = std::min<int>(effort.neighbours, nodes.size() - 1);
        NearestNeighbours(nodes.at, k, metric, work.neighbours, work.grid);
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const PlanePoint& p : nodes.at) {
            low = std::min({low, p.x, p.y});
            high = std::max({high, p.x, p.y});
        }
        const double epsilon = 1e-9 * std::max(1.0, high - low);
        PathImprover improver(nodes, work.neighbours, k, effort.longestRun, epsilon, work);
        GreedyPath(nodes, work.neighbours, k, work);
        improver.start(work.path);
        improver.improve();
        Random random(seed);
        improver.perturb(static_cast<std::uint64_t>(share * effort.roundsPerPoint *
                                                    static_cast<double>(ids.size())),
                         random);
        improver.path(start, work.path);
        path = &work.path;
    }
    for (std::size_t i = first; i < path->size(); ++i)
        order.push_back(ids[static_cast<std::size_t>((*path)[i] - first)]);
}

// Spreads the 16 bits of v to the even bits of the result.
std::uint32_t SpreadBits(std::uint32_t v) {
    v = (v | (v << 8)) & 0x00ff00ffu;
    v = (v | (v << 4)) & 0x0f0f0f0fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

// The position of (x, y), each below 65536, along a Hilbert curve over a 65536 by 65536 grid.
// The curve's orientation at every level is worked out for all bits at once with bit
// operations (a parallel prefix over the levels), instead of level by level.
std::uint32_t HilbertIndex(std::uint32_t x, std::uint32_t y) {
    std::uint32_t a = x ^ y;
    std::uint32_t b = 0xffff ^ a;
    std::uint32_t c = 0xffff ^ (x | y);
    std::uint32_t d = x & (y ^ 0xffff);
    std::uint32_t na = a | (b >> 1);
    std::uint32_t nb = (a >> 1) ^ a;
    std::uint32_t nc = ((c >> 1) ^ (b & (d >> 1))) ^ c;
    std::uint32_t nd = ((a & (c >> 1)) ^ (d >> 1)) ^ d;
    for (const int shift : {2, 4}) {
        a = na;
        b = nb;
        c = nc;
        d = nd;
        na = (a & (a >> shift)) ^ (b & (b >> shift));
        nb = (a & (b >> shift)) ^ (b & ((a ^ b) >> shift));
        nc ^= (a & (c >> shift)) ^ (b & (d >> shift));
        nd ^= (b & (c >> shift)) ^ ((a ^ b) & (d >> shift));
    }
    a = na;
    b = nb;
    c = nc ^ ((a & (nc >> 8)) ^ (b & (nd >> 8)));
    d = nd ^ ((b & (nc >> 8)) ^ ((a ^ b) & (nd >> 8)));
    a = c ^ (c >> 1);
    b = d ^ (d >> 1);
    const std::uint32_t i0 = x ^ y;
    const std::uint32_t i1 = b | (0xffff ^ (i0 | a));
    return (SpreadBits(i1) << 1) | SpreadBits(i0);
}

// The points in the order of a Hilbert curve over their bounding box (ties by index).
std::vector<std::uint32_t> HilbertOrder(std::span<const PlanePoint> points) {
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const PlanePoint& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const double scale = 65535.0 / std::max({maxX - minX, maxY - minY, 1e-300});
    std::vector<std::uint64_t> keyed;
    ReserveHugePages(keyed, points.size());
    keyed.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto x =
            static_cast<std::uint32_t>(std::clamp((points[i].x - minX) * scale, 0.0, 65535.0));
        const auto y =
            static_cast<std::uint32_t>(std::clamp((points[i].y - minY) * scale, 0.0, 65535.0));
        keyed[i] = std::uint64_t{HilbertIndex(x, y)} << 32 | i;
    }
    // Two passes of a 16-bit radix sort on the curve position; the index rides along.
    std::vector<std::uint64_t> sorted;
    ReserveHugePages(sorted, keyed.size());
    sorted.resize(keyed.size());
    std::vector<std::uint32_t> count(1 << 16);
    for (const int shift : {32, 48}) {
        std::fill(count.begin(), count.end(), 0);
        for (const std::uint64_t k : keyed)
            ++count[(k >> shift) & 0xffff];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (const std::uint64_t k : keyed)
            sorted[count[(k >> shift) & 0xffff]++] = k;
        keyed.swap(sorted);
    }
    std::vector<std::uint32_t> order;
    ReserveHugePages(order, points.size());
    order.resize(points.size());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        order[i] = static_cast<std::uint32_t>(keyed[i] & 0xffffffffu);
    return order;
}

}  // namespace

std::vector<std::uint32_t> ShortOpenPath(std::span<const PlanePoint> points, PlanePoint start,
                                         TravelMetric metric, bool freeStart, std::size_t jobSize,
                                         double share) {
    const std::size_t n = points.size();
    const std::size_t total = std::max(n, jobSize);
    Workspace work;
    std::vector<std::uint32_t> order;
    ReserveHugePages(order, n);
    if (n <= kPieceLimit) {
        std::vector<std::uint32_t> ids(n);
        std::iota(ids.begin(), ids.end(), 0u);
        OrderPiece(points, ids, start, freeStart, -1, total, metric, 1, share, work, order);
        return order;
    }
    std::vector<std::uint32_t> curve = HilbertOrder(points);
    // Walk the curve from whichever of its ends lies nearer the start.
    if (TravelDistance(start, points[curve.back()], metric) <
        TravelDistance(start, points[curve.front()], metric))
        std::reverse(curve.begin(), curve.end());
    const std::size_t pieces = (n + kPieceSize - 1) / kPieceSize;
    PlanePoint from = start;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t begin = n * piece / pieces;
        const std::size_t end = n * (piece + 1) / pieces;
        const std::span<const std::uint32_t> ids(curve.data() + begin, end - begin);
        // Each piece but the last ends on the curve's way into the next one.
        const int fixedEnd = piece + 1 < pieces ? static_cast<int>(ids.size()) - 1 : -1;
        OrderPiece(points, ids, from, freeStart && piece == 0, fixedEnd, total, metric, piece + 1,
                   share, work, order);
        from = points[order.back()];
    }
    return order;
}

std::vector<std::uint32_t> ShortenAcrossGroups(std::span<const PlanePoint> points,
                                               std::span<const std::uint32_t> group,
                                               std::span<const std::uint32_t> order,
                                               PlanePoint start, TravelMetric metric,
                                               bool freeStart, std::size_t jobSize) {
    const std::size_t n = order.size();
    const std::size_t total = std::max(n, jobSize);
    std::vector<std::uint32_t> result(order.begin(), order.end());
    if (n < 3 || n > kPieceLimit || total > kLargeJob)
        return result;

    Workspace work;
    Nodes& nodes = work.nodes;
    nodes.metric = metric;
    nodes.anchored = !freeStart;
    // Node i + first is points[order[i]]; the start, when anchored, belongs to the first group.
    const int first = nodes.anchored ? 1 : 0;
    if (nodes.anchored) {
        nodes.at.push_back(start);
        nodes.group.push_back(group[order[0]]);
    }
    double length = 0.0;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const std::uint32_t i : order) {
        if (!nodes.at.empty())
            length += TravelDistance(nodes.at.back(), points[i], metric);
        nodes.at.push_back(points[i]);
        nodes.group.push_back(group[i]);
        low = std::min({low, points[i].x, points[i].y});
        high = std::max({high, points[i].x, points[i].y});
    }
    if (nodes.anchored) {
        low = std::min({low, start.x, start.y});
        high = std::max({high, start.x, start.y});
    }
    nodes.premium = length + 2.0 * std::max(1.0, high - low);
    const double epsilon = 1e-9 * std::max(1.0, high - low);

    std::vector<int> path;
    if (n <= kExactLimit) {
        path = ExactPath(nodes);
        if (!nodes.anchored && nodes.group[path.front()] > nodes.group[path.back()])
            std::reverse(path.begin(), path.end());
    } else {
        const Effort effort = EffortFor(total);
        // Each node's candidates, nearest first as the path measures them: its nearest in its
        // own group, then the nearest few of the group before and of the group after, so that
        // where a group is entered and left can change.
        constexpr int kAcross = 3;
        const int k = effort.neighbours + 2 * kAcross;
        std::vector<std::int32_t>& neighbours = work.neighbours;
        neighbours.assign(static_cast<std::size_t>(nodes.size()) * k, -1);
        std::vector<std::size_t> begin;  // each group's first node, then one past the last
        for (int v = 0; v < nodes.size(); ++v) {
            if (v == 0 || nodes.group[v] != nodes.group[v - 1])
                begin.push_back(static_cast<std::size_t>(v));
        }
        begin.push_back(static_cast<std::size_t>(nodes.size()));
        std::vector<std::int32_t> same;
        std::vector<std::uint32_t> across;
        std::vector<std::unique_ptr<PointIndex>> index(begin.size() - 1);
        auto groupPoints = [&](std::size_t g) {
            return std::span<const PlanePoint>(nodes.at.data() + begin[g], begin[g + 1] - begin[g]);
        };
        for (std::size_t g = 0; g + 1 < begin.size(); ++g)
            index[g] = std::make_unique<PointIndex>(groupPoints(g), metric);
        for (std::size_t g = 0; g + 1 < begin.size(); ++g) {
            const std::span<const PlanePoint> points = groupPoints(g);
            const int kSame = std::min<int>(effort.neighbours, static_cast<int>(points.size()) - 1);
            if (kSame > 0)
                NearestNeighbours(points, kSame, metric, same, work.grid);
            for (std::size_t i = 0; i < points.size(); ++i) {
                const std::size_t v = begin[g] + i;
                std::int32_t* list = &neighbours[v * static_cast<std::size_t>(k)];
                int filled = 0;
                for (int j = 0; j < kSame; ++j) {
                    const std::int32_t c = same[i * static_cast<std::size_t>(kSame) + j];
                    if (c >= 0)
                        list[filled++] = static_cast<std::int32_t>(begin[g] + c);
                }
                const int firstAcross = filled;
                for (const std::size_t other : {g - 1, g + 1}) {
                    if (other >= begin.size() - 1)
                        continue;  // no such group (g - 1 wraps round for the first)
                    across.clear();
                    index[other]->nearestTo(points[i], kAcross, across);
                    for (const std::uint32_t c : across)
                        list[filled++] = static_cast<std::int32_t>(begin[other] + c);
                }
                std::stable_sort(list + firstAcross, list + filled,
                                 [&](std::int32_t a, std::int32_t b) {
                                     return nodes.distance(static_cast<int>(v), a) <
                                            nodes.distance(static_cast<int>(v), b);
                                 });
            }
        }
        std::vector<int> initial(nodes.size());
        std::iota(initial.begin(), initial.end(), 0);
        // A small job spends what the job's bound leaves on more searches from the same start,
        // each with its own perturbations (short and long runs by turns), and keeps the
        // shortest path: one search's result on a board varies by a percent or two.
        const std::uint64_t rounds = static_cast<std::uint64_t>(
            kAcrossGroupsShare * effort.roundsPerPoint * static_cast<double>(n));
        const std::uint64_t searches =
            rounds == 0
                ? 1
                : std::clamp<std::uint64_t>(
                      static_cast<std::uint64_t>(kAcrossGroupsShare * kRoundsPerJob) / rounds, 1,
                      kMostSearches);
        double best = std::numeric_limits<double>::infinity();
        std::vector<int> tried;
        for (std::uint64_t search = 0; search < searches; ++search) {
            PathImprover improver(nodes, neighbours, k, effort.longestRun, epsilon, work);
            improver.start(initial);
            improver.improve();
            Random random(n + search);
            improver.perturb(rounds, random, search % 2 == 0 ? kLongestKick : 2 * kLongestKick);
            improver.path(start, tried);
            double length = 0.0;
            for (std::size_t i = 1; i < tried.size(); ++i)
                length += nodes.distance(tried[i - 1], tried[i]);
            if (length < best) {
                best = length;
                path = tried;
            }
        }
    }
    // Only a path as short as the one given, visiting the groups in their order, is taken.
    std::vector<std::uint32_t> shortened;
    shortened.reserve(n);
    for (std::size_t i = first; i < path.size(); ++i)
        shortened.push_back(order[static_cast<std::size_t>(path[i] - first)]);
    for (std::size_t i = 1; i < n; ++i) {
        if (group[shortened[i]] < group[shortened[i - 1]])
            return result;
    }
    const PlanePoint from = freeStart ? points[order[0]] : start;
    const PlanePoint newFrom = freeStart ? points[shortened[0]] : start;
    if (OpenPathLength(points, shortened, newFrom, metric) <
        OpenPathLength(points, order, from, metric))
        result = std::move(shortened);
    return result;
}

double OpenPathLength(std::span<const PlanePoint> points, std::span<const std::uint32_t> order,
                      PlanePoint start, TravelMetric metric) {
    double length = 0.0;
    PlanePoint at = start;
    for (const std::uint32_t i : order) {
        length += TravelDistance(at, points[i], metric);
        at = points[i];
    }
    return length;
}

}  // namespace holvane
