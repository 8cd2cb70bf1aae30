#include "gcode/gcode_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The program's lines without their line ends ("M00" loses its CR LF).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The worked job: tool 1 of 0.8 and tool 2 of 2.0; two hits, then a rapid and a cutting point.
struct WorkedJob {
    NCJob job;
    WorkedJob() {
        job.defineTool(1, 0.8);
        job.defineTool(2, 2.0);
        job.currentTool = job.findTool(1);
        job.addHit(10, 20);
        job.addHit(15, 20);
        job.currentTool = job.findTool(2);
        job.addRoutePoint(0, 0);
        job.toolDown = true;
        job.addRoutePoint(30, 0);
    }
};

std::string Build(const NCJob& job, const AppConfig& settings = AppConfig(), bool drill = true,
                  bool route = true, const Matrix3& matrix = kIdentityMatrix) {
    ProgramBuild build =
        BuildGCodeProgram(job, settings, drill, route, "D:\\boards\\demo.txt", matrix);
    EXPECT_FALSE(build.refusal) << build.refusal->reason;
    return build.text;
}

const char* const kWorkedExample =
    "G17 G21 G40 G54 G64 G90\n"
    "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )\n"
    "T1 M6 (Drill 0.800 mm)\n"
    "G00 Z10.000\n"
    "G00 X10.000 Y20.000\n"
    "G01 Z-2.600 F120.000\n"
    "G00 Z10.000\n"
    "G00 Z10.000\n"
    "G00 X15.000 Y20.000\n"
    "G01 Z-2.600 F120.000\n"
    "G00 Z10.000\n"
    "T2 M6 (Router 2.000 mm)\n"
    "G00 X0.000 Y0.000\n"
    "G00 Z10.000\n"
    "G01 Z-2.600 F120.000\n"
    "G01 X30.000 Y0.000 F450.000\n"
    "G00 Z10.000\n"
    "M00\r\n";

TEST(BuildGCodeProgram, WritesTheWorkedExampleByteForByte) {
    WorkedJob worked;
    EXPECT_EQ(Build(worked.job), kWorkedExample);

    // Route stepping and the canned code text change nothing.
    AppConfig ignored;
    ignored.routeStepping = true;
    ignored.routeStep = 0.5;
    ignored.cannedCode = "G83";
    EXPECT_EQ(Build(worked.job, ignored), kWorkedExample);
}

TEST(BuildGCodeProgram, WritesTheWorkedExampleWithTheCannedCycle) {
    WorkedJob worked;
    AppConfig settings;
    settings.cannedDrill = true;
    EXPECT_EQ(Build(worked.job, settings),
              "G17 G21 G40 G54 G64 G90\n"
              "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )\n"
              "T1 M6 (Drill 0.800 mm)\n"
              "G81 X10.000 Y20.000 Z-2.600 R10.000 F120.000\n"
              "G81 X15.000 Y20.000 Z-2.600 R10.000 F120.000\n"
              "T2 M6 (Router 2.000 mm)\n"
              "G00 X0.000 Y0.000\n"
              "G00 Z10.000\n"
              "G01 Z-2.600 F120.000\n"
              "G01 X30.000 Y0.000 F450.000\n"
              "G00 Z10.000\n"
              "M00\r\n");
}

TEST(BuildGCodeProgram, WritesTheWorkedExampleAsAnInchProgram) {
    WorkedJob worked;
    AppConfig settings;
    settings.metric = false;
    const auto lines = Lines(Build(worked.job, settings));
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], "G17 G20 G40 G54 G64 G90");
    EXPECT_EQ(lines[2], "T1 M6 (Drill 0.0315 in)");
    EXPECT_EQ(lines[3], "G00 Z0.3937");
    EXPECT_EQ(lines[4], "G00 X0.3937 Y0.7874");
    EXPECT_EQ(lines[5], "G01 Z-0.1024 F4.7244");
    EXPECT_EQ(lines[15], "G01 X1.1811 Y0.0000 F17.7165");
}

TEST(BuildGCodeProgram, EmptyJobGivesHeaderRetractAndStop) {
    NCJob empty;
    AppConfig settings;
    settings.initString = "G21 %d %s 100%";
    EXPECT_EQ(Build(empty, settings),
              "G17 G21 G40 G54 G64 G90\n"
              "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )\n"
              "G21 %d %s 100%\n"
              "G00 Z10.000\n"
              "M00\r\n");
}

TEST(BuildGCodeProgram, ChangesToolsBeforeLookingAtTheFlags) {
    NCJob job;
    job.defineTool(1, 0.8);
    job.defineTool(2, 1.0);
    job.addHit(1, 1);  // no tool yet: no tool change
    job.currentTool = job.findTool(1);
    job.addHit(2, 2);
    job.currentTool = job.findTool(2);
    job.addRoutePoint(3, 3);
    job.addHit(4, 4);
    job.currentTool = job.findTool(1);
    job.addHit(5, 5);
    job.defineTool(1, 0.9);  // a redefinition is a different tool with the same number
    job.currentTool = job.findTool(1);
    job.addHit(6, 6);

    const auto noFlags = Lines(Build(job, AppConfig(), false, false));
    EXPECT_THAT(noFlags, ElementsAre("G17 G21 G40 G54 G64 G90",
                                     "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )",
                                     "T1 M6 (Drill 0.800 mm)", "T2 M6 (Router 1.000 mm)",
                                     "T1 M6 (Drill 0.800 mm)", "T1 M6 (Drill 0.900 mm)",
                                     "G00 Z10.000", "M00"));

    AppConfig canned;
    canned.cannedDrill = true;
    const auto drillOnly = Lines(Build(job, canned, true, false));
    EXPECT_THAT(drillOnly,
                ElementsAre("G17 G21 G40 G54 G64 G90",
                            "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )",
                            "G81 X1.000 Y1.000 Z-2.600 R10.000 F120.000", "T1 M6 (Drill 0.800 mm)",
                            "G81 X2.000 Y2.000 Z-2.600 R10.000 F120.000", "T2 M6 (Router 1.000 mm)",
                            "G81 X4.000 Y4.000 Z-2.600 R10.000 F120.000", "T1 M6 (Drill 0.800 mm)",
                            "G81 X5.000 Y5.000 Z-2.600 R10.000 F120.000", "T1 M6 (Drill 0.900 mm)",
                            "G81 X6.000 Y6.000 Z-2.600 R10.000 F120.000", "G00 Z10.000", "M00"));
}

TEST(BuildGCodeProgram, PlungesOncePerCutAndRetractsBeforeARapid) {
    NCJob job;
    job.defineTool(1, 0.8);
    job.currentTool = job.findTool(1);
    job.addHit(1, 1);
    job.toolDown = true;
    job.addRoutePoint(2, 0);  // cuts from the hit: plunge at the hit first
    job.addRoutePoint(3, 0);
    job.addHit(4, 0);         // the hit lifts the tool to clearance
    job.addRoutePoint(5, 0);  // so the cut after it plunges again
    job.toolDown = false;
    job.addRoutePoint(6, 0);  // rapid: retract first
    job.addRoutePoint(7, 0);  // still up: no second retract
    job.toolDown = true;
    job.addRoutePoint(8, 0);  // and the last cut is ended by the final retract

    EXPECT_THAT(Lines(Build(job)), ElementsAreArray<std::string>(
                                       {"G17 G21 G40 G54 G64 G90",
                                        "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )",
                                        "T1 M6 (Drill 0.800 mm)",
                                        "G00 Z10.000",
                                        "G00 X1.000 Y1.000",
                                        "G01 Z-2.600 F120.000",
                                        "G00 Z10.000",
                                        "G00 Z10.000",
                                        "G01 Z-2.600 F120.000",
                                        "G01 X2.000 Y0.000 F450.000",
                                        "G01 X3.000 Y0.000 F450.000",
                                        "G00 Z10.000",
                                        "G00 X4.000 Y0.000",
                                        "G01 Z-2.600 F120.000",
                                        "G00 Z10.000",
                                        "G00 Z10.000",
                                        "G01 Z-2.600 F120.000",
                                        "G01 X5.000 Y0.000 F450.000",
                                        "G00 Z10.000",
                                        "G00 X6.000 Y0.000",
                                        "G00 X7.000 Y0.000",
                                        "G00 Z10.000",
                                        "G01 Z-2.600 F120.000",
                                        "G01 X8.000 Y0.000 F450.000",
                                        "G00 Z10.000",
                                        "M00"}));
}

TEST(BuildGCodeProgram, ToolChangeWhilePlungedAndCannedHitAfterACut) {
    NCJob job;
    job.defineTool(1, 2.0);
    job.defineTool(2, 0.8);
    job.currentTool = job.findTool(1);
    job.toolDown = true;
    job.addRoutePoint(1, 0);
    job.currentTool = job.findTool(2);
    job.addHit(2, 0);
    job.currentTool = job.findTool(1);
    job.addRoutePoint(3, 0);
    AppConfig canned;
    canned.cannedDrill = true;
    EXPECT_THAT(Lines(Build(job, canned)),
                ElementsAre("G17 G21 G40 G54 G64 G90",
                            "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )",
                            "T1 M6 (Router 2.000 mm)", "G00 Z10.000", "G01 Z-2.600 F120.000",
                            "G01 X1.000 Y0.000 F450.000", "T2 M6 (Drill 0.800 mm)",
                            "G81 X2.000 Y0.000 Z-2.600 R10.000 F120.000", "T1 M6 (Router 2.000 mm)",
                            "G00 Z10.000", "G01 Z-2.600 F120.000", "G01 X3.000 Y0.000 F450.000",
                            "G00 Z10.000", "M00"));
}

TEST(BuildGCodeProgram, ConvertsUnitsBothWays) {
    NCJob inchJob;
    inchJob.fileMetric = false;
    inchJob.defineTool(1, 0.0315);
    inchJob.currentTool = inchJob.findTool(1);
    inchJob.addHit(1, 0.5);
    const auto lines = Lines(Build(inchJob));  // settings taken in the job's units: 10 in
    EXPECT_EQ(lines[2], "T1 M6 (Drill 0.800 mm)");
    EXPECT_EQ(lines[3], "G00 Z254.000");
    EXPECT_EQ(lines[4], "G00 X25.400 Y12.700");

    struct Case {
        double value;
        bool metric;
        bool fileMetric;
        const char* text;
    };
    const Case cases[] = {
        {-0.0001, true, true, "-0.000"}, {0.0005, true, true, "0.001"},
        {2.6, true, true, "2.600"},      {1, true, false, "25.400"},
        {25.4, false, true, "1.0000"},   {0.00004, false, false, "0.0000"},
        {-1, false, false, "-1.0000"},   {1e6, true, true, "1000000.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatValue(c.value, c.metric, c.fileMetric), c.text) << c.value;
    }
}

TEST(BuildGCodeProgram, MapsEveryPointThroughTheMatrix) {
    WorkedJob worked;
    const Matrix3 shift = {{{1, 0, 5}, {0, 1, -3}, {0, 0, 1}}};
    const auto lines = Lines(Build(worked.job, AppConfig(), true, true, shift));
    EXPECT_EQ(lines[4], "G00 X15.000 Y17.000");
    EXPECT_EQ(lines[15], "G01 X35.000 Y-3.000 F450.000");
}

TEST(BuildGCodeProgram, KeepsTheDrillFilePathInsideItsComment) {
    NCJob job;
    struct Case {
        const char* path;
        const char* comment;
    };
    const Case cases[] = {
        {"/home/me/my board (v2).drl",
         "( GCode for PCB Drilling of file '/home/me/my board [v2].drl' )"},
        {"/tmp/a)\nM30\n(b.drl", "( GCode for PCB Drilling of file '/tmp/a]?M30?[b.drl' )"},
        {"C:\\x\r\ty\x7f\xc3\xa9.txt",
         "( GCode for PCB Drilling of file 'C:\\x??y?\xc3\xa9.txt' )"},
    };
    for (const Case& c : cases) {
        const ProgramBuild build =
            BuildGCodeProgram(job, AppConfig(), true, true, c.path, kIdentityMatrix);
        ASSERT_FALSE(build.refusal);
        const auto lines = Lines(build.text);
        ASSERT_EQ(lines.size(), 4u) << c.path;
        EXPECT_EQ(lines[1], c.comment);
    }
}

TEST(BuildGCodeProgram, RefusesNumbersThatAreNotFinite) {
    WorkedJob worked;
    const double inf = std::numeric_limits<double>::infinity();
    const Matrix3 huge = {{{1e308, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const Matrix3 nan = {{{std::nan(""), 0, 0}, {0, 1, 0}, {0, 0, 1}}};

    ProgramBuild build = BuildGCodeProgram(worked.job, AppConfig(), true, true, "f", huge);
    ASSERT_TRUE(build.refusal);
    EXPECT_TRUE(build.text.empty());
    EXPECT_EQ(build.refusal->line, 0);
    EXPECT_EQ(build.refusal->reason, "Line 0: the machine position is not a finite number");

    build = BuildGCodeProgram(worked.job, AppConfig(), false, true, "f", nan);
    ASSERT_TRUE(build.refusal);
    EXPECT_EQ(build.refusal->reason, "Line 0: the machine position is not a finite number");

    AppConfig settings;
    settings.clearance = inf;
    build = BuildGCodeProgram(worked.job, settings, true, true, "f", kIdentityMatrix);
    ASSERT_TRUE(build.refusal);
    EXPECT_EQ(build.refusal->reason, "The clearance setting is not a finite number");

    settings = AppConfig();
    settings.metric = false;
    settings.routeSpeed = 1e308;  // fine in millimetres, but 1e308 / 25.4 is still finite
    EXPECT_FALSE(BuildGCodeProgram(worked.job, settings, true, true, "f", kIdentityMatrix).refusal);
    NCJob inchJob;
    inchJob.fileMetric = false;
    AppConfig big;
    big.plungeSpeed = 1e308;  // times 25.4 overflows
    build = BuildGCodeProgram(inchJob, big, true, true, "f", kIdentityMatrix);
    ASSERT_TRUE(build.refusal);
    EXPECT_EQ(build.refusal->reason, "The plunge speed setting is not a finite number");
}

}  // namespace
}  // namespace holvane
