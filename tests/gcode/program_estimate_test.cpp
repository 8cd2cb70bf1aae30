#include "gcode/program_estimate.h"

#include <gtest/gtest.h>

namespace holvane {
namespace {

// Tool 1: hits at (0, 0) and (30, 40); tool 2: a path from (30, 0) to (30, 30).
struct SmallJob {
    NCJob job;
    SmallJob() {
        job.defineTool(1, 0.8);
        job.defineTool(2, 2.0);
        job.currentTool = job.findTool(1);
        job.addHit(0, 0);
        job.addHit(30, 40);
        job.currentTool = job.findTool(2);
        job.addRoutePoint(30, 0);
        job.toolDown = true;
        job.addRoutePoint(30, 30);
    }
};

TEST(Estimate, AddsTheMovesAtTheirSpeedsAndTheToolChanges) {
    SmallJob small;
    AppConfig settings;  // 10 mm clearance, -2.6 mm deep, 120 and 450 mm/min
    ProgramBuild build = BuildGCodeProgram(small.job, settings, true, true, "f", {});
    // Across: 50 mm to the second hit, 40 mm to the path. Up and down: two rises of 12.6 mm
    // after the hits, one after the cut; as much plunged. Cut: 30 mm.
    EXPECT_EQ(build.motion.holes, 2);
    EXPECT_EQ(build.motion.toolChanges, 2);
    EXPECT_EQ(build.motion.paths, 1);
    EXPECT_DOUBLE_EQ(build.motion.rapidXY, 90.0);
    EXPECT_DOUBLE_EQ(build.motion.rapidZ, 37.8);
    EXPECT_DOUBLE_EQ(build.motion.plunge, 37.8);
    EXPECT_DOUBLE_EQ(build.motion.cut, 30.0);
    // 90/1500 + 37.8/1500 + 37.8/120 + 30/450 minutes, and two tool changes of 60 s.
    EXPECT_NEAR(EstimateSeconds(build.motion, settings), 3.6 + 1.512 + 18.9 + 4.0 + 120.0, 1e-9);
    EXPECT_EQ(DescribeProgram(build.motion, settings),
              "Program: 2 holes in 2 tool groups, 1 routed path; rapid travel 0.09 m; about 2 min "
              "(rapid 1500 mm/min, 60 s a tool change)");

    // A 1.5 mm retract: the second plunge starts at 1.5 mm, and the rise before the tool
    // change goes from 1.5 to 10 mm.
    settings.retract = 1.5;
    build = BuildGCodeProgram(small.job, settings, true, true, "f", {});
    EXPECT_DOUBLE_EQ(build.motion.rapidZ, 4.1 + 4.1 + 8.5 + 12.6);
    EXPECT_DOUBLE_EQ(build.motion.plunge, 12.6 + 4.1 + 12.6);

    // Speeds and times as set; an inch program in feet and in/min.
    AppConfig inch;
    inch.metric = false;
    inch.clearance = 0.4;
    inch.drillDepth = -0.1;
    inch.plungeSpeed = 5;
    inch.routeSpeed = 18;
    inch.rapidZSpeed = 20;
    inch.toolChangeTime = 30;
    build = BuildGCodeProgram(small.job, inch, true, true, "f", {});
    EXPECT_EQ(DescribeProgram(build.motion, inch),
              "Program: 2 holes in 2 tool groups, 1 routed path; rapid travel 0.30 ft; about 2 min "
              "(rapid 59.06 in/min, Z 20 in/min, 30 s a tool change)");
    EXPECT_EQ(EstimateProgram(small.job, inch, true, true, {}),
              DescribeProgram(build.motion, inch));
    inch.routeSpeed = 0;
    EXPECT_FALSE(EstimateProgram(small.job, inch, true, true, {}));
}

}  // namespace
}  // namespace holvane
