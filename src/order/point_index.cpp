/*
 * Answers nearest-point questions over a fixed set of plane points, ranking them by squared
 * Euclidean distance or by Chebyshev distance. PointIndex stores a k-d tree inside its slot array.
 * build splits each range at its median on the wider axis, and the median's slot records the split
 * axis and the range's point count. The constructor then lays the coordinates out by slot. nearest
 * and nearestTo walk this tree for up to 32 closest points, and remove and nearestPresent share
 * per-slot present flags and per-node counts so that removed points and emptied subtrees are
 * skipped. NearestNeighbours fills a flat table of each point's k nearest by bucketing the points
 * into a grid and widening a block of cells around each one, and it falls back to the tree when
 * the grid is too sparse or too crowded.
 */
#include "order/point_index.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace holvane {
namespace {

// Ranges this small are scanned instead of split.
constexpr std::uint32_t kLeaf = 8;

// Stands for "no bound yet": worst() reports it until k candidates are held, and bounding boxes
// start from it.
constexpr double kFar = std::numeric_limits<double>::infinity();

}  // namespace

// The k best candidates so far, nearest first; ties go to the lower index.
struct NearestCandidates {
    // Must not exceed 32, the size of the fixed arrays; every caller clamps it.
    int k = 0;
    int count = 0;
    double keys[32];
    std::uint32_t ids[32];

    // Until k candidates are held, every offer is accepted, because nothing can be worse than
    // infinity.
    double worst() const { return count < k ? kFar : keys[count - 1]; }
    void offer(double key, std::uint32_t id) {
        // When the list is full, a key beyond the last one is refused, and so is an equal key with
        // a higher id.
        if (count == k &&
            (key > keys[count - 1] || (key == keys[count - 1] && id > ids[count - 1])))
            return;
        // A full list gives up its last entry, and a list with room grows by one; the newcomer
        // then sinks past worse entries. Example: with k = 2 and keys [1, 4], offering 3 replaces
        // 4 and stops after 1, leaving [1, 3].
        int at = count < k ? count++ : count - 1;
        while (at > 0 && (keys[at - 1] > key || (keys[at - 1] == key && ids[at - 1] > id))) {
            keys[at] = keys[at - 1];
            ids[at] = ids[at - 1];
            --at;
        }
        keys[at] = key;
        ids[at] = id;
    }
};

// During build, m_x and m_y are indexed by point, because m_id is still being permuted.
PointIndex::PointIndex(std::span<const PlanePoint> points, TravelMetric metric)
    : m_metric(metric), m_id(points.size()), m_slot(points.size()) {
    std::iota(m_id.begin(), m_id.end(), 0u);
    m_x.resize(points.size());
    m_y.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        m_x[i] = points[i].x;
        m_y[i] = points[i].y;
    }
    // Only the mid slot of each range longer than kLeaf gets a meaningful axis and count; slots
    // inside leaf ranges keep 0.
    m_axis.assign(points.size(), 0);
    m_present.assign(points.size(), 0);
    build(0, static_cast<std::uint32_t>(points.size()));
    // From here on the coordinates are kept by slot, so a search reads them in tree order.
    std::vector<double> x(points.size()), y(points.size());
    // m_slot becomes the inverse of m_id, mapping each point to its slot in the tree.
    for (std::size_t s = 0; s < points.size(); ++s) {
        x[s] = points[m_id[s]].x;
        y[s] = points[m_id[s]].y;
        m_slot[m_id[s]] = static_cast<std::uint32_t>(s);
    }
    m_x = std::move(x);
    m_y = std::move(y);
    // Every point starts out present, and each node's m_present already equals its range length.
    m_isPresent.assign(points.size(), 1);
}

// Leaves the median at mid, the lower half in [lo, mid) and the upper half in [mid+1, hi).
// m_present[mid] counts the whole range, mid included.
void PointIndex::build(std::uint32_t lo, std::uint32_t hi) {
    if (hi - lo <= kLeaf)
        return;
    double minX = kFar, maxX = -kFar, minY = kFar, maxY = -kFar;
    for (std::uint32_t s = lo; s < hi; ++s) {
        const std::uint32_t id = m_id[s];
        minX = std::min(minX, m_x[id]);
        maxX = std::max(maxX, m_x[id]);
        minY = std::min(minY, m_y[id]);
        maxY = std::max(maxY, m_y[id]);
    }
    // Splits across the wider extent of the range; when width and height are equal, it splits on
    // x.
    const std::uint8_t axis = maxY - minY > maxX - minX ? 1 : 0;
    const std::vector<double>& c = axis == 0 ? m_x : m_y;
    const std::uint32_t mid = lo + (hi - lo) / 2;
    // Coordinate, then index: a total order, so the halves hold the same points whatever way
    // the library arranges them.
    std::nth_element(
        m_id.begin() + lo, m_id.begin() + mid, m_id.begin() + hi,
        [&c](std::uint32_t a, std::uint32_t b) { return c[a] < c[b] || (c[a] == c[b] && a < b); });
    m_axis[mid] = axis;
    m_present[mid] = hi - lo;
    build(lo, mid);
    build(mid + 1, hi);
}

// Keys are only ever compared with each other, so squared Euclidean distance keeps the order
// without a square root.
double PointIndex::key(double dx, double dy) const {
    return m_metric == TravelMetric::Euclidean ? dx * dx + dy * dy
                                               : std::max(std::fabs(dx), std::fabs(dy));
}

// A lower bound on the key to any point beyond the split line, in the same units as key(), so it
// can be compared with worst().
double PointIndex::planeKey(double d) const {
    return m_metric == TravelMetric::Euclidean ? d * d : std::fabs(d);
}

// Visits the query's side of the split first so that worst() tightens early. The far side is
// searched only when the split line lies strictly closer than the current k-th candidate. self is
// skipped by id.
void PointIndex::search(std::uint32_t lo, std::uint32_t hi, double qx, double qy,
                        std::uint32_t self, NearestCandidates& best) const {
    if (hi - lo <= kLeaf) {
        for (std::uint32_t s = lo; s < hi; ++s) {
            if (m_id[s] != self)
                best.offer(key(m_x[s] - qx, m_y[s] - qy), m_id[s]);
        }
        return;
    }
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (m_id[mid] != self)
        best.offer(key(m_x[mid] - qx, m_y[mid] - qy), m_id[mid]);
    const double diff = (m_axis[mid] == 0 ? qx - m_x[mid] : qy - m_y[mid]);
    if (diff < 0) {
        search(lo, mid, qx, qy, self, best);
        if (planeKey(diff) < best.worst())
            search(mid + 1, hi, qx, qy, self, best);
    } else {
        search(mid + 1, hi, qx, qy, self, best);
        if (planeKey(diff) < best.worst())
            search(lo, mid, qx, qy, self, best);
    }
}

// Appends at most min(k, 32) points, nearest first, never `of` itself; with fewer than two points
// it appends nothing.
void PointIndex::nearest(std::uint32_t of, int k, std::vector<std::uint32_t>& out) const {
    if (k <= 0 || m_id.size() < 2)
        return;
    NearestCandidates best;
    best.k = std::min(k, 32);
    const std::uint32_t s = m_slot[of];
    search(0, static_cast<std::uint32_t>(m_id.size()), m_x[s], m_y[s], of, best);
    out.insert(out.end(), best.ids, best.ids + best.count);
}

void PointIndex::nearestTo(PlanePoint where, int k, std::vector<std::uint32_t>& out) const {
    if (k <= 0 || m_id.empty())
        return;
    NearestCandidates best;
    best.k = std::min(k, 32);
    // The largest uint32 value stands for "no self", so no point of a smaller set is excluded.
    search(0, static_cast<std::uint32_t>(m_id.size()), where.x, where.y,
           std::numeric_limits<std::uint32_t>::max(), best);
    out.insert(out.end(), best.ids, best.ids + best.count);
}

// Removing a point twice changes nothing, so the counts stay equal to the number of points still
// present.
void PointIndex::remove(std::uint32_t point) {
    const std::uint32_t slot = m_slot[point];
    if (!m_isPresent[slot])
        return;
    m_isPresent[slot] = 0;
    std::uint32_t lo = 0;
    std::uint32_t hi = static_cast<std::uint32_t>(m_id.size());
    // Walks from the root toward the slot and takes one from the count of every node whose range
    // holds it. The walk stops at the slot's own node or on reaching a leaf range.
    while (hi - lo > kLeaf) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        --m_present[mid];
        if (slot == mid)
            break;
        if (slot < mid) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
}

// bestSlot is -1 until a present point is found; ties between equal keys go to the lower point
// index.
void PointIndex::searchPresent(std::uint32_t lo, std::uint32_t hi, double qx, double qy,
                               double& bestKey, std::int64_t& bestSlot) const {
    auto offer = [&](std::uint32_t s) {
        if (!m_isPresent[s])
            return;
        const double k = key(m_x[s] - qx, m_y[s] - qy);
        if (k < bestKey ||
            (bestSlot >= 0 && k == bestKey && m_id[s] < m_id[static_cast<std::size_t>(bestSlot)])) {
            bestKey = k;
            bestSlot = s;
        }
    };
    if (hi - lo <= kLeaf) {
        for (std::uint32_t s = lo; s < hi; ++s)
            offer(s);
        return;
    }
    const std::uint32_t mid = lo + (hi - lo) / 2;
    // A count of zero means every point in this range has been removed, so the whole subtree is
    // skipped.
    if (m_present[mid] == 0)
        return;
    offer(mid);
    const double diff = (m_axis[mid] == 0 ? qx - m_x[mid] : qy - m_y[mid]);
    if (diff < 0) {
        searchPresent(lo, mid, qx, qy, bestKey, bestSlot);
        if (planeKey(diff) < bestKey)
            searchPresent(mid + 1, hi, qx, qy, bestKey, bestSlot);
    } else {
        searchPresent(mid + 1, hi, qx, qy, bestKey, bestSlot);
        if (planeKey(diff) < bestKey)
            searchPresent(lo, mid, qx, qy, bestKey, bestSlot);
    }
}

// Returns the point index, not its slot, or -1 when the set is empty or every point has been
// removed.
std::int64_t PointIndex::nearestPresent(PlanePoint where) const {
    double bestKey = kFar;
    std::int64_t bestSlot = -1;
    searchPresent(0, static_cast<std::uint32_t>(m_id.size()), where.x, where.y, bestKey, bestSlot);
    return bestSlot < 0 ? -1 : static_cast<std::int64_t>(m_id[static_cast<std::size_t>(bestSlot)]);
}

}  // namespace holvane

namespace holvane {

std::vector<std::int32_t> NearestNeighbours(std::span<const PlanePoint> points, int k,
                                            TravelMetric metric) {
    std::vector<std::int32_t> out;
    NeighbourScratch scratch;
    NearestNeighbours(points, k, metric, out, scratch);
    return out;
}

// Row i of out holds k entries for point i, nearest first and never i itself; entries that cannot
// be filled (k > n - 1) stay -1. scratch only holds reusable buffers between calls.
void NearestNeighbours(std::span<const PlanePoint> points, int k, TravelMetric metric,
                       std::vector<std::int32_t>& out, NeighbourScratch& scratch) {
    const std::size_t n = points.size();
    k = std::clamp(k, 0, 32);
    out.assign(n * static_cast<std::size_t>(k), -1);
    if (n < 2 || k == 0)
        return;
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const PlanePoint& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Cells of about two points each over the bounding box.
    const double width = maxX - minX;
    const double height = maxY - minY;
    const double cellsWanted = std::max(1.0, static_cast<double>(n) / 2.0);
    // Example: 100 points over a 10 by 10 box want 50 cells, so cell = sqrt(100 / 50) ≈ 1.414,
    // which gives 8 by 8 = 64 cells.
    double cell = std::sqrt(width * height / cellsWanted);
    // Collinear points have zero area; their longer side is cut instead. If every point is the
    // same, cell stays 0 and the tree is used.
    if (!(cell > 0.0))
        cell = std::max(width, height) / cellsWanted;
    // A grid of far more cells than points (a thin set) is no use either.
    const double across = cell > 0.0 ? std::floor(width / cell) + 1.0 : 1.0;
    const double down = cell > 0.0 ? std::floor(height / cell) + 1.0 : 1.0;
    // For the example above, 64 cells is within 4 · 100 + 16 = 416, so the grid is used.
    bool spread = cell > 0.0 && across * down <= 4.0 * static_cast<double>(n) + 16.0;
    const auto columns = spread ? static_cast<std::int64_t>(across) : 1;
    const auto rows = spread ? static_cast<std::int64_t>(down) : 1;
    std::vector<std::uint32_t>& start = scratch.start;
    std::vector<std::uint32_t>& members = scratch.members;
    std::vector<std::uint32_t>& cellOf = scratch.cellOf;
    members.resize(n);
    cellOf.resize(n);
    if (spread) {
        // A counting sort: start[c + 1] first counts cell c, and the running sum then turns
        // start[c] into the first position of cell c.
        start.assign(static_cast<std::size_t>(columns * rows) + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const auto cx = std::min<std::int64_t>(
                static_cast<std::int64_t>((points[i].x - minX) / cell), columns - 1);
            const auto cy = std::min<std::int64_t>(
                static_cast<std::int64_t>((points[i].y - minY) / cell), rows - 1);
            cellOf[i] = static_cast<std::uint32_t>(cy * columns + cx);
            ++start[cellOf[i] + 1];
        }
        std::uint32_t fullest = 0;
        // At step c, start[c] still holds cell c - 1's own count, because it is read before the
        // running sum is added.
        for (std::size_t c = 1; c < start.size(); ++c) {
            fullest = std::max(fullest, start[c]);
            start[c] += start[c - 1];
        }
        // A cell far fuller than the average means clusters: the tree copes better.
        spread = fullest <= 48;
    }
    // The tree answers each point separately, and out rows that get fewer than k points keep their
    // -1 padding.
    if (!spread) {
        const PointIndex index(points, metric);
        std::vector<std::uint32_t> found;
        for (std::size_t i = 0; i < n; ++i) {
            found.clear();
            index.nearest(static_cast<std::uint32_t>(i), k, found);
            std::copy(found.begin(), found.end(), out.begin() + static_cast<std::ptrdiff_t>(i * k));
        }
        return;
    }
    // The points by cell, their coordinates beside them: a row of cells is one run.
    std::vector<double>& xs = scratch.xs;
    std::vector<double>& ys = scratch.ys;
    xs.resize(n);
    ys.resize(n);
    {
        std::vector<std::uint32_t>& fill = scratch.fill;
        // fill starts as each cell's first position and advances as the cell's points are placed,
        // which keeps point order within a cell.
        fill.assign(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t at = fill[cellOf[i]]++;
            members[at] = static_cast<std::uint32_t>(i);
            xs[at] = points[i].x;
            ys[at] = points[i].y;
        }
    }
    const bool euclidean = metric == TravelMetric::Euclidean;
    NearestCandidates best;
    best.k = k;
    // Cell by cell, so that the points of one cell share their block's bounds and neighbouring
    // questions read neighbouring memory.
    for (std::int64_t cy = 0; cy < rows; ++cy) {
        for (std::int64_t cx = 0; cx < columns; ++cx) {
            const std::size_t own = static_cast<std::size_t>(cy * columns + cx);
            for (std::uint32_t m = start[own]; m < start[own + 1]; ++m) {
                const double px = xs[m];
                const double py = ys[m];
                // Blocks of cells around the point's own, larger until the k nearest are sure.
                for (std::int64_t r = 1;; ++r) {
                    best.count = 0;
                    const std::int64_t x0 = std::max<std::int64_t>(cx - r, 0);
                    const std::int64_t x1 = std::min(cx + r, columns - 1);
                    const std::int64_t y0 = std::max<std::int64_t>(cy - r, 0);
                    const std::int64_t y1 = std::min(cy + r, rows - 1);
                    for (std::int64_t y = y0; y <= y1; ++y) {
                        // Cells are numbered row by row, so the block's cells in row y form one
                        // contiguous range of positions.
                        const std::uint32_t end =
                            start[static_cast<std::size_t>(y * columns + x1 + 1)];
                        for (std::uint32_t j = start[static_cast<std::size_t>(y * columns + x0)];
                             j < end; ++j) {
                            const double dx = xs[j] - px;
                            const double dy = ys[j] - py;
                            const double key = euclidean ? dx * dx + dy * dy
                                                         : std::max(std::fabs(dx), std::fabs(dy));
                            // A cheap filter before offer(), which settles equal keys by index.
                            if (j != m && key <= best.worst())
                                best.offer(key, members[j]);
                        }
                    }
                    // Once the block covers the whole grid, no point is left unseen.
                    if (x0 == 0 && y0 == 0 && x1 == columns - 1 && y1 == rows - 1)
                        break;
                    // Every point outside the block is at least this far away (an edge of the
                    // grid has nothing beyond it).
                    const double far = std::numeric_limits<double>::infinity();
                    // Example: with cell 1, minX 0 and px = 2.3 in column 2, r = 1 spans columns 1
                    // to 3, so the left gap is 1.3 and the right gap is 1.7.
                    const double gap = std::min(
                        {x0 > 0 ? px - (minX + static_cast<double>(x0) * cell) : far,
                         x1 < columns - 1 ? minX + static_cast<double>(x1 + 1) * cell - px : far,
                         y0 > 0 ? py - (minY + static_cast<double>(y0) * cell) : far,
                         y1 < rows - 1 ? minY + static_cast<double>(y1 + 1) * cell - py : far});
                    // The block stops growing only when the k-th key lies strictly inside the gap.
                    // An equal key could be tied with a point outside the block, so the block is
                    // widened once more.
                    if (best.count == k && best.worst() < (euclidean ? gap * gap : gap))
                        break;
                }
                // Fewer than k results happen only when the grid holds fewer than k other points;
                // the rest of the row stays -1.
                std::copy(best.ids, best.ids + best.count,
                          out.begin() + static_cast<std::ptrdiff_t>(members[m]) * k);
            }
        }
    }
}

}  // namespace holvane
