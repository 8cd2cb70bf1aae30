#include "order/drill_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <vector>

#include "job/corpus_table.h"
#include "job/nc_drill_reader.h"
#include "order/open_path.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;

// Each record's position as it stands.
std::vector<PlanePoint> Positions(const NCJob& job) {
    std::vector<PlanePoint> at;
    for (const NCCoord* record : job.coords())
        at.push_back({record->x, record->y});
    return at;
}

// Tools 1 (1.0), 2 (0.8), 3 (0.8) and 4 (2.0); hits, a slot and a routed path in between.
struct MixedJob {
    NCJob job;
    MixedJob() {
        job.addHit(50, 50);  // 0: before any tool
        job.defineTool(1, 1.0);
        job.defineTool(2, 0.8);
        job.defineTool(3, 0.8);
        job.defineTool(4, 2.0);
        use(1);
        job.addHit(1, 0);  // 1
        use(4);
        job.addRoutePoint(0, 0);  // 2: the path's start
        job.toolDown = true;
        job.addRoutePoint(9, 0);  // 3
        job.addRoutePoint(9, 9);  // 4
        job.toolDown = false;
        use(3);
        job.addHit(3, 3);  // 5
        use(2);
        job.addHit(2, 2);  // 6
        use(4);
        job.addRoutePoint(4, 4);  // 7: a slot, up then down
        job.toolDown = true;
        job.addRoutePoint(5, 4);  // 8
        job.toolDown = false;
        use(1);
        job.addHit(4, 0);  // 9
        job.toolDown = true;
        job.addRoutePoint(4, 1);  // 10: a cut straight from the hit
    }
    void use(int number) { job.currentTool = job.findTool(number); }
};

TEST(GroupByDiameter, GroupsByAscendingDiameterAndMergesEqualOnes) {
    MixedJob mixed;
    const auto groups = GroupByDiameter(mixed.job, true, true);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 4u);
    const auto& g = *groups;
    EXPECT_EQ(g[0].tool, nullptr);
    EXPECT_THAT(g[0].hits, ElementsAre(0u));
    // 0.8 mm: tools 3 and 2 in one group, named by tool 3, which the file uses first.
    EXPECT_EQ(g[1].tool->number, 3);
    EXPECT_EQ(g[1].firstRecord, 5u);
    EXPECT_THAT(g[1].hits, ElementsAre(5u, 6u));
    EXPECT_EQ(g[2].tool->number, 1);
    EXPECT_THAT(g[2].hits, ElementsAre(1u, 9u));
    // The cut from the hit starts where the hit stands.
    ASSERT_EQ(g[2].pieces.size(), 1u);
    EXPECT_EQ(g[2].pieces[0].first, 10u);
    EXPECT_EQ(g[2].pieces[0].last, 10u);
    EXPECT_EQ(g[2].pieces[0].approach, 9);
    // The routed path and the slot, each whole.
    EXPECT_EQ(g[3].tool->number, 4);
    EXPECT_TRUE(g[3].hits.empty());
    ASSERT_EQ(g[3].pieces.size(), 2u);
    EXPECT_EQ(g[3].pieces[0].first, 2u);
    EXPECT_EQ(g[3].pieces[0].last, 4u);
    EXPECT_EQ(g[3].pieces[0].approach, -1);
    EXPECT_EQ(g[3].pieces[1].first, 7u);
    EXPECT_EQ(g[3].pieces[1].last, 8u);
}

TEST(GroupByDiameter, LeavesOutWhatIsNotWritten) {
    MixedJob mixed;
    const auto hitsOnly = GroupByDiameter(mixed.job, true, false);
    ASSERT_TRUE(hitsOnly);
    ASSERT_EQ(hitsOnly->size(), 3u);  // tool 4 only routes
    for (const ToolGroup& group : *hitsOnly)
        EXPECT_TRUE(group.pieces.empty());
    const auto routesOnly = GroupByDiameter(mixed.job, false, true);
    ASSERT_TRUE(routesOnly);
    ASSERT_EQ(routesOnly->size(), 2u);
    // Without the hit, the cut from it goes on from the slot's end, as in file order.
    EXPECT_EQ((*routesOnly)[0].tool->number, 1);
    EXPECT_EQ((*routesOnly)[0].pieces[0].approach, 8);

    NCJob cutFirst;  // a cut with no point before it to start from
    cutFirst.toolDown = true;
    cutFirst.addRoutePoint(1, 1);
    EXPECT_FALSE(GroupByDiameter(cutFirst, true, true));
    EXPECT_TRUE(GroupByDiameter(cutFirst, true, false));
}

TEST(OrderGroups, KeepsPathsWholeAndNeverTravelsFurtherThanFileOrder) {
    MixedJob mixed;
    auto groups = *GroupByDiameter(mixed.job, true, true);
    const auto before = groups;
    OrderGroups(groups, Positions(mixed.job), {0, 0}, TravelMetric::Euclidean);
    ASSERT_EQ(groups.size(), before.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].tool, before[i].tool);
        auto hits = groups[i].hits;
        std::sort(hits.begin(), hits.end());
        EXPECT_EQ(hits, before[i].hits);
        ASSERT_EQ(groups[i].pieces.size(), before[i].pieces.size());
    }
    // The slot's start lies nearer the 0.8 mm hits' end than the path's: it goes first.
    EXPECT_EQ(groups[3].pieces[0].first, 7u);
    EXPECT_EQ(groups[3].pieces[1].first, 2u);
}

// Where a tool's hits end is chosen for the tool after it: the nearer end of the first tool's
// two hits starts it, yet ending at the other leaves the next tool's hole nearer.
TEST(OrderGroups, EndsEachToolWhereTheNextIsBestBegun) {
    NCJob job;
    job.defineTool(1, 0.8);
    job.defineTool(2, 1.0);
    job.currentTool = job.findTool(1);
    job.addHit(0, 0.9);
    job.addHit(0, -1);
    job.currentTool = job.findTool(2);
    job.addHit(0, 10);
    auto groups = *GroupByDiameter(job, true, true);
    // 1.9 + 11 from the end nearer (0, 0), 1.9 + 9.1 from the other.
    OrderGroups(groups, Positions(job), {0, 0}, TravelMetric::Euclidean);
    EXPECT_THAT(groups[0].hits, ElementsAre(1u, 0u));
    std::swap(job.coords()[0]->y, job.coords()[1]->y);  // the same holes, listed the other way
    groups = *GroupByDiameter(job, true, true);
    OrderGroups(groups, Positions(job), {0, 0}, TravelMetric::Euclidean);
    EXPECT_THAT(groups[0].hits, ElementsAre(0u, 1u));
}

// For every corpus board, the hits and paths travel no further than in file order inside the
// same groups.
TEST(OrderGroups, NeverLongerThanFileOrderOnTheCorpus) {
    const std::filesystem::path corpus(HOLVANE_CORPUS_DIR);
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "the corpus is not here: " << corpus;
    for (const test::CorpusFile& file : test::kCorpus) {
        SCOPED_TRACE(file.path);
        NCJob job;
        ASSERT_TRUE(NCDrillReader(nullptr).readFile(job, (corpus / file.path).string()));
        const auto at = Positions(job);
        auto groups = GroupByDiameter(job, true, true);
        ASSERT_TRUE(groups);
        const auto fileOrder = *groups;
        OrderGroups(*groups, at, {0, 0}, TravelMetric::Euclidean);
        EXPECT_LE(GroupsTravel(*groups, at, TravelMetric::Euclidean),
                  GroupsTravel(fileOrder, at, TravelMetric::Euclidean));
        for (std::size_t g = 0; g < groups->size(); ++g) {
            auto hits = (*groups)[g].hits;
            std::sort(hits.begin(), hits.end());
            EXPECT_EQ(hits, fileOrder[g].hits);
        }
    }
}

}  // namespace
}  // namespace holvane
