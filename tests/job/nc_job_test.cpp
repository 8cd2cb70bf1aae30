/*
 * Tests NCJob, the job that holds a drill file's tools and coordinates. A new job is empty and has
 * unit bounds. addHit and addRoutePoint append to one coordinate list in file order. Each record
 * copies the job's current tool, line and toolDown when it is made. updateBounds recomputes the
 * extremes from the records' current x and y.
 */
#include "job/nc_job.h"

#include <gtest/gtest.h>

namespace holvane {
namespace {

TEST(NCJob, StartsEmptyWithUnitBounds) {
    NCJob job;
    EXPECT_EQ(job.toolCount(), 0);
    EXPECT_EQ(job.holeCount(), 0);
    EXPECT_EQ(job.routeCount(), 0);
    // The second pass checks that updateBounds on a job with no coordinates keeps the unit bounds.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(job.minX, 0.0);
        EXPECT_EQ(job.maxX, 1.0);
        EXPECT_EQ(job.minY, 0.0);
        EXPECT_EQ(job.maxY, 1.0);
        job.updateBounds();
    }
    EXPECT_TRUE(job.fileMetric);
    EXPECT_FALSE(job.leadingZeros);
    EXPECT_TRUE(job.drillMode);
    EXPECT_FALSE(job.toolDown);
    EXPECT_EQ(job.currentTool, nullptr);
}

TEST(NCJob, KeepsFileOrderAndTellsRoutesByClass) {
    NCJob job;
    job.addHit(1, 1);
    // Route points copy toolDown when added, so records 1 and 3 differ; the hits between them stay
    // holes.
    job.toolDown = true;
    job.addRoutePoint(2, 2);
    job.addHit(3, 3);
    job.toolDown = false;
    job.addRoutePoint(4, 4);
    job.addHit(5, 5);
    EXPECT_EQ(job.holeCount(), 3);
    EXPECT_EQ(job.routeCount(), 2);
    ASSERT_EQ(job.coords().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(job.coords()[i]->x, i + 1.0);
        EXPECT_EQ(IsRoute(*job.coords()[i]), i == 1 || i == 3);
    }
    EXPECT_TRUE(static_cast<const NCRoute*>(job.coords()[1])->toolDown);
    EXPECT_FALSE(static_cast<const NCRoute*>(job.coords()[3])->toolDown);
}

TEST(NCJob, RecordsTakeTheJobsStateWhenMade) {
    NCJob job;
    job.addHit(1.5, -2.0);  // before any tool
    job.defineTool(3, 0.8);
    job.currentTool = job.findTool(3);
    job.lineNumber = 12;
    job.addHit(4, 5);
    const NCCoord& first = *job.coords()[0];
    const NCCoord& second = *job.coords()[1];
    EXPECT_EQ(first.tool, nullptr);
    EXPECT_EQ(first.fileX, 1.5);
    EXPECT_EQ(first.fileY, -2.0);
    EXPECT_EQ(first.x, first.fileX);
    EXPECT_EQ(first.screenRect.left, 0);
    EXPECT_EQ(first.screenRect.bottom, 0);
    EXPECT_EQ(second.tool->number, 3);
    EXPECT_EQ(second.line, 12);
}

TEST(NCJob, RedefinedToolKeepsTheOldEntryForEarlierRecords) {
    NCJob job;
    job.defineTool(1, 0.8);
    job.currentTool = job.findTool(1);
    job.addHit(0, 0);
    // Redefining tool 1 changes what findTool returns, but the earlier record keeps the 0.8 entry,
    // so two tool objects exist while toolCount stays 1.
    job.defineTool(1, 1.0);
    job.currentTool = job.findTool(1);
    job.addHit(1, 1);
    EXPECT_EQ(job.toolCount(), 1);
    EXPECT_EQ(job.findTool(1)->diameter, 1.0);
    EXPECT_EQ(job.coords()[0]->tool->diameter, 0.8);
    EXPECT_EQ(job.coords()[1]->tool->diameter, 1.0);
    EXPECT_NE(job.coords()[0]->tool, job.coords()[1]->tool);
    EXPECT_EQ(job.findTool(2), nullptr);
}

TEST(NCJob, BoundsAreTheExactExtremesOfTheCurrentCoordinates) {
    NCJob single;
    single.addHit(7, -3);
    single.updateBounds();
    EXPECT_EQ(single.minX, 7);
    EXPECT_EQ(single.maxX, 7);
    EXPECT_EQ(single.minY, -3);
    EXPECT_EQ(single.maxY, -3);

    NCJob job;
    job.addHit(5, 5);
    job.addRoutePoint(-1, 9);
    job.addHit(8, -4);
    // updateBounds reads current x, not fileX: with fileX the maximum would be 8, here it is 20.
    job.coords()[0]->x = 20;  // as after Flip or Rotate
    job.updateBounds();
    EXPECT_EQ(job.minX, -1);
    EXPECT_EQ(job.maxX, 20);
    EXPECT_EQ(job.minY, -4);
    EXPECT_EQ(job.maxY, 9);
}

}  // namespace
}  // namespace holvane
