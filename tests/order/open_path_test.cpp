#include "order/open_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "order/point_index.h"

namespace holvane {
namespace {

// A fixed-seed scatter of n points in a w by h box.
std::vector<PlanePoint> Scatter(std::size_t n, double w, double h, std::uint64_t seed) {
    std::vector<PlanePoint> points;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double x = static_cast<double>(seed >> 40) / (1 << 24) * w;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double y = static_cast<double>(seed >> 40) / (1 << 24) * h;
        points.push_back({x, y});
    }
    return points;
}

bool VisitsEachOnce(const std::vector<std::uint32_t>& order, std::size_t n) {
    std::vector<std::uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> all(n);
    std::iota(all.begin(), all.end(), 0u);
    return sorted == all;
}

// The shortest path from start through all points, by trying every order.
double BruteForce(const std::vector<PlanePoint>& points, PlanePoint start, bool freeStart,
                  TravelMetric metric) {
    std::vector<std::uint32_t> order(points.size());
    std::iota(order.begin(), order.end(), 0u);
    double best = 1e300;
    do {
        double length = OpenPathLength(points, order, start, metric);
        if (freeStart)
            length -= TravelDistance(start, points[order[0]], metric);
        best = std::min(best, length);
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

TEST(ShortOpenPath, IsShortestOnSmallSets) {
    struct Case {
        std::size_t n;
        bool freeStart;
        TravelMetric metric;
    };
    const Case cases[] = {{1, false, TravelMetric::Euclidean}, {2, true, TravelMetric::Euclidean},
                          {6, false, TravelMetric::Euclidean}, {7, true, TravelMetric::Euclidean},
                          {8, false, TravelMetric::Chebyshev}, {8, true, TravelMetric::Chebyshev}};
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(c.n) + " points, seed " + std::to_string(seed));
            const auto points = Scatter(c.n, 50, 30, seed);
            const PlanePoint start{-5, 10};
            const auto order = ShortOpenPath(points, start, c.metric, c.freeStart);
            ASSERT_TRUE(VisitsEachOnce(order, c.n));
            double length = OpenPathLength(points, order, start, c.metric);
            if (c.freeStart)
                length -= TravelDistance(start, points[order[0]], c.metric);
            EXPECT_NEAR(length, BruteForce(points, start, c.freeStart, c.metric), 1e-9);
        }
    }
}

TEST(ShortOpenPath, FollowsARowAndStartsNearTheStart) {
    // A row of holes given in a scrambled order: the path runs along it from the end nearer
    // the start, whether the start counts or not.
    std::vector<PlanePoint> row;
    for (const int x : {7, 2, 9, 0, 5, 3, 8, 1, 6, 4, 12, 10, 11, 14, 13})
        row.push_back({2.54 * x, 0});
    for (const bool freeStart : {false, true}) {
        const auto order = ShortOpenPath(row, {40, 1}, TravelMetric::Euclidean, freeStart);
        ASSERT_TRUE(VisitsEachOnce(order, row.size()));
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_DOUBLE_EQ(row[order[i]].x, 2.54 * static_cast<double>(14 - i));
    }
}

TEST(ShortOpenPath, TheMetricDecides) {
    // From the start, B is nearer in a straight line and A nearer by the larger axis move.
    const std::vector<PlanePoint> points = {{10, 10}, {0, 12}};
    const std::uint32_t a = 0, b = 1;
    EXPECT_THAT(ShortOpenPath(points, {0, 0}, TravelMetric::Euclidean),
                ::testing::ElementsAre(b, a));
    EXPECT_THAT(ShortOpenPath(points, {0, 0}, TravelMetric::Chebyshev),
                ::testing::ElementsAre(a, b));
    EXPECT_DOUBLE_EQ(TravelDistance({0, 0}, {3, -4}, TravelMetric::Euclidean), 5.0);
    EXPECT_DOUBLE_EQ(TravelDistance({0, 0}, {3, -4}, TravelMetric::Chebyshev), 4.0);
}

TEST(ShortOpenPath, IsTheSameEveryTimeAndBeatsItsStart) {
    // Sizes that take the improving moves, and one cut into Hilbert pieces.
    for (const std::size_t n : {40u, 3000u, 26000u}) {
        SCOPED_TRACE(n);
        const auto points = Scatter(n, 300, 200, n);
        const auto first = ShortOpenPath(points, {0, 0}, TravelMetric::Euclidean);
        EXPECT_EQ(ShortOpenPath(points, {0, 0}, TravelMetric::Euclidean), first);
        ASSERT_TRUE(VisitsEachOnce(first, n));
        // A random scatter's shortest path is about 0.7 sqrt(n A); a poor order is far above.
        const double length = OpenPathLength(points, first, {0, 0}, TravelMetric::Euclidean);
        EXPECT_LT(length, 0.8 * std::sqrt(static_cast<double>(n) * 300 * 200) + 400);
    }
}

TEST(ShortOpenPath, CopesWithRepeatedAndClusteredPoints) {
    std::vector<PlanePoint> points(3000, PlanePoint{5, 5});
    for (std::size_t i = 0; i < 3000; ++i)
        points.push_back(
            {1000 + 1e-4 * static_cast<double>(i % 60), 1e-4 * static_cast<double>(i / 60)});
    points.push_back({-1000, 0});
    const auto order = ShortOpenPath(points, {0, 0}, TravelMetric::Euclidean);
    ASSERT_TRUE(VisitsEachOnce(order, points.size()));
    // Each cluster is visited in one go: the path crosses between them only twice.
    int crossings = 0;
    for (std::size_t i = 1; i < order.size(); ++i)
        crossings +=
            TravelDistance(points[order[i - 1]], points[order[i]], TravelMetric::Euclidean) > 100;
    EXPECT_EQ(crossings, 2);
    EXPECT_TRUE(ShortOpenPath({}, {0, 0}, TravelMetric::Euclidean).empty());
}

// Groups of points that each cover the whole board, as a board's tool sizes do: the groups stay
// whole and in their order, the path gets no longer, and the answer is the same every time.
TEST(ShortenAcrossGroups, KeepsTheGroupsAndNeverLengthens) {
    struct Case {
        std::size_t groups, perGroup;
        bool freeStart;
    };
    // Small runs are ordered exactly; larger ones by the moves and perturbation rounds.
    const Case cases[] = {{3, 3, false}, {4, 3, true}, {5, 40, false}, {8, 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.groups) + " x " + std::to_string(c.perGroup));
        const std::size_t n = c.groups * c.perGroup;
        const auto points = Scatter(n, 100, 80, n + c.groups);
        std::vector<std::uint32_t> group(n), order;
        // Each group in the shortest order of its own, from where the one before ended.
        PlanePoint at{0, 0};
        for (std::size_t g = 0; g < c.groups; ++g) {
            std::vector<PlanePoint> members;
            for (std::size_t i = g * c.perGroup; i < (g + 1) * c.perGroup; ++i) {
                group[i] = static_cast<std::uint32_t>(g);
                members.push_back(points[i]);
            }
            const bool free = c.freeStart && g == 0;
            for (const std::uint32_t i : ShortOpenPath(members, at, TravelMetric::Euclidean, free))
                order.push_back(static_cast<std::uint32_t>(g * c.perGroup + i));
            at = points[order.back()];
        }
        const auto shorter =
            ShortenAcrossGroups(points, group, order, {0, 0}, TravelMetric::Euclidean, c.freeStart);
        EXPECT_EQ(
            ShortenAcrossGroups(points, group, order, {0, 0}, TravelMetric::Euclidean, c.freeStart),
            shorter);
        ASSERT_TRUE(VisitsEachOnce(shorter, n));
        for (std::size_t i = 1; i < n; ++i)
            ASSERT_LE(group[shorter[i - 1]], group[shorter[i]]);
        auto length = [&](const std::vector<std::uint32_t>& o) {
            return OpenPathLength(points, o, c.freeStart ? points[o[0]] : PlanePoint{0, 0},
                                  TravelMetric::Euclidean);
        };
        // Group by group leaves travel on the table where one group ends far from the next.
        if (c.perGroup > 3) {
            EXPECT_LT(length(shorter), length(order));
        } else {
            EXPECT_LE(length(shorter), length(order));
        }
    }
}

TEST(NearestNeighbours, AgreesWithAScan) {
    // Spread points go through the grid, a cluster through the tree; both must be exact.
    std::vector<PlanePoint> clustered = Scatter(500, 0.01, 0.01, 7);
    clustered.push_back({100, 100});
    for (const auto& points : {Scatter(600, 100, 40, 3), clustered}) {
        for (const TravelMetric metric : {TravelMetric::Euclidean, TravelMetric::Chebyshev}) {
            const int k = 5;
            const auto found = NearestNeighbours(points, k, metric);
            for (std::uint32_t i = 0; i < points.size(); ++i) {
                std::vector<std::pair<double, std::uint32_t>> all;
                for (std::uint32_t j = 0; j < points.size(); ++j) {
                    if (j != i)
                        all.push_back({TravelDistance(points[i], points[j], metric), j});
                }
                std::partial_sort(all.begin(), all.begin() + k, all.end());
                for (int r = 0; r < k; ++r) {
                    EXPECT_DOUBLE_EQ(TravelDistance(points[i], points[found[i * k + r]], metric),
                                     all[r].first);
                }
            }
        }
    }
}

}  // namespace
}  // namespace holvane
