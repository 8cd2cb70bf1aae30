#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "gcode/gcode_program.h"
#include "support/program_lines.h"

// The shortest order and the retract height in built programs.

namespace holvane {
namespace {

using ::testing::ElementsAreArray;

using test::ProgramLines;

// The program's lines after the modal line and the header comment.
std::vector<std::string> Body(const NCJob& job, const AppConfig& settings) {
    const ProgramBuild build = BuildGCodeProgram(job, settings, true, true, "board.drl", {});
    EXPECT_FALSE(build.refusal) << build.refusal->reason;
    auto lines = ProgramLines(build.text);
    return {lines.begin() + 2, lines.end()};
}

// Tools 1 (1.0 mm), 2 and 3 (0.8 mm) and 4 (2.0 mm, a routed path), in a mixed-up file order.
struct ScatteredJob {
    NCJob job;
    ScatteredJob() {
        job.defineTool(1, 1.0);
        job.defineTool(2, 0.8);
        job.defineTool(3, 0.8);
        job.defineTool(4, 2.0);
        use(1);
        job.addHit(20, 0);
        use(4);
        job.addRoutePoint(30, 0);
        job.toolDown = true;
        job.addRoutePoint(30, 10);
        job.toolDown = false;
        use(2);
        job.addHit(10, 0);
        job.addHit(0, 0);
        use(3);
        job.addHit(5, 0);
        use(1);
        job.addHit(21, 0);
    }
    void use(int number) { job.currentTool = job.findTool(number); }
};

TEST(ShortestOrder, DrillsToolsByAscendingDiameterAndRoutesLast) {
    ScatteredJob scattered;
    AppConfig settings;
    settings.order = DrillOrder::Shortest;
    // The two 0.8 mm tools are one group under the first of them in the file, tool 2; its
    // holes run from the end nearer the origin, each tool starting where the last one ended.
    EXPECT_THAT(Body(scattered.job, settings),
                ElementsAreArray<std::string>({"T2 M6 (Drill 0.800 mm)",
                                               "G00 Z10.000",
                                               "G00 X0.000 Y0.000",
                                               "G01 Z-2.600 F120.000",
                                               "G00 Z10.000",
                                               "G00 Z10.000",
                                               "G00 X5.000 Y0.000",
                                               "G01 Z-2.600 F120.000",
                                               "G00 Z10.000",
                                               "G00 Z10.000",
                                               "G00 X10.000 Y0.000",
                                               "G01 Z-2.600 F120.000",
                                               "G00 Z10.000",
                                               "T1 M6 (Drill 1.000 mm)",
                                               "G00 Z10.000",
                                               "G00 X20.000 Y0.000",
                                               "G01 Z-2.600 F120.000",
                                               "G00 Z10.000",
                                               "G00 Z10.000",
                                               "G00 X21.000 Y0.000",
                                               "G01 Z-2.600 F120.000",
                                               "G00 Z10.000",
                                               "T4 M6 (Router 2.000 mm)",
                                               "G00 X30.000 Y0.000",
                                               "G00 Z10.000",
                                               "G01 Z-2.600 F120.000",
                                               "G01 X30.000 Y10.000 F450.000",
                                               "G00 Z10.000",
                                               "M00"}));

    // The same file is the same program every time.
    const std::string once =
        BuildGCodeProgram(scattered.job, settings, true, true, "board.drl", {}).text;
    EXPECT_EQ(BuildGCodeProgram(scattered.job, settings, true, true, "board.drl", {}).text, once);
}

TEST(ShortestOrder, ACutStraightFromAHitStartsThere) {
    NCJob job;
    job.defineTool(1, 1.0);
    job.currentTool = job.findTool(1);
    job.addHit(50, 0);
    job.addHit(5, 5);
    job.toolDown = true;
    job.addRoutePoint(6, 5);  // cut from the hit at (5, 5)
    AppConfig settings;
    settings.order = DrillOrder::Shortest;
    const auto body = Body(job, settings);
    // The hits are drilled first (nearest the origin first); then the tool goes back to the
    // hit the cut starts from.
    EXPECT_THAT(
        std::vector<std::string>(body.end() - 6, body.end()),
        ElementsAreArray<std::string>({"G00 X5.000 Y5.000", "G00 Z10.000", "G01 Z-2.600 F120.000",
                                       "G01 X6.000 Y5.000 F450.000", "G00 Z10.000", "M00"}));
}

// Two hits of tool 1, then one of tool 2.
struct ThreeHits {
    NCJob job;
    ThreeHits() {
        job.defineTool(1, 0.8);
        job.defineTool(2, 1.0);
        job.currentTool = job.findTool(1);
        job.addHit(0, 0);
        job.addHit(10, 0);
        job.currentTool = job.findTool(2);
        job.addHit(20, 0);
    }
};

TEST(RetractHeight, HitsOfOneToolRiseOnlyToIt) {
    ThreeHits three;
    AppConfig settings;
    settings.retract = 1.5;
    EXPECT_THAT(
        Body(three.job, settings),
        ElementsAreArray<std::string>({"T1 M6 (Drill 0.800 mm)",
                                       "G00 Z10.000",  // the first hit travels high
                                       "G00 X0.000 Y0.000", "G01 Z-2.600 F120.000", "G00 Z1.500",
                                       "G00 Z1.500",  // the next one low
                                       "G00 X10.000 Y0.000", "G01 Z-2.600 F120.000", "G00 Z1.500",
                                       "G00 Z10.000",  // up before the tool change
                                       "T2 M6 (Drill 1.000 mm)", "G00 Z10.000",
                                       "G00 X20.000 Y0.000", "G01 Z-2.600 F120.000", "G00 Z1.500",
                                       "G00 Z10.000",  // and up at the end
                                       "M00"}));
}

TEST(RetractHeight, IsTheCannedCyclesRPlane) {
    ThreeHits three;
    AppConfig settings;
    settings.retract = 1.5;
    settings.cannedDrill = true;
    settings.cannedCode = "G83 Q0.5";
    EXPECT_THAT(Body(three.job, settings),
                ElementsAreArray<std::string>(
                    {"T1 M6 (Drill 0.800 mm)",
                     "G00 Z10.000",  // the height is not known yet: the first hit travels high
                     "G99",          // cycles return to R, not to where they began
                     "G83 X0.000 Y0.000 Z-2.600 R1.500 Q0.5 F120.000",
                     "G83 X10.000 Y0.000 Z-2.600 R1.500 Q0.5 F120.000", "G00 Z10.000",
                     "T2 M6 (Drill 1.000 mm)", "G83 X20.000 Y0.000 Z-2.600 R1.500 Q0.5 F120.000",
                     "G00 Z10.000", "M00"}));
}

TEST(RetractHeight, IsCheckedAgainstTheOtherHeights) {
    struct Case {
        const char* what;
        void (*change)(AppConfig&);
        const char* reason;  // null: usable
    };
    const Case cases[] = {
        {"at the clearance", [](AppConfig& s) { s.retract = 10; }, nullptr},
        {"below 0", [](AppConfig& s) { s.retract = -2.5; },
         "The retract height must be above 0 mm"},
        {"zero", [](AppConfig& s) { s.retract = 0; }, "The retract height must be above 0 mm"},
        {"above the clearance", [](AppConfig& s) { s.retract = 10.5; },
         "The retract height must not be above the clearance"},
        {"below a depth above 0",
         [](AppConfig& s) {
             s.drillDepth = 3;
             s.retract = 2;
         },
         "The retract height must be above the drill depth"},
        {"not a number", [](AppConfig& s) { s.retract = std::nan(""); },
         "The retract setting is not a finite number"},
        {"rapid XY 0", [](AppConfig& s) { s.rapidXYSpeed = 0; },
         "The rapid XY speed must be above 0"},
        {"rapid Z -1", [](AppConfig& s) { s.rapidZSpeed = -1; },
         "The rapid Z speed must be above 0"},
        {"tool change -1", [](AppConfig& s) { s.toolChangeTime = -1; },
         "The tool change time must not be negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppConfig settings;
        c.change(settings);
        const auto reason = CheckProgramSettings(settings);
        EXPECT_EQ(reason.value_or("usable"), c.reason ? c.reason : "usable");
    }
}

}  // namespace
}  // namespace holvane
