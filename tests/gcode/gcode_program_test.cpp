/*
 * Tests that BuildGCodeProgram turns an NCJob and its settings into G-code text, or into a refusal
 * with no text. A small worked job is compared byte for byte, then varied one setting at a time:
 * canned cycles, program units against file units, a registration matrix, file order, and route
 * stepping. Other tests trace the order of tool changes, plunges and retracts, the cleaning of the
 * file path in the header comment, and the numbers that are refused. The helpers the builder uses
 * (FormatValue, MachinePoint, CommentPath, CheckProgramSettings, ParseCannedCycle) are also
 * checked directly with tables of cases.
 */
#include "gcode/gcode_program.h"
#include "support/program_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using test::ProgramLines;

// The worked job: tool 1 of 0.8 and tool 2 of 2.0; two hits, then a rapid and a cutting point.
struct WorkedJob {
    // Shared by several tests that index fixed lines of its program, so changing its records
    // shifts those indices.
    NCJob job;
    WorkedJob() {
        job.defineTool(1, 0.8);
        job.defineTool(2, 2.0);
        // A hit takes the current tool when it is added, so the tool must be chosen before addHit.
        job.currentTool = job.findTool(1);
        job.addHit(10, 20);
        job.addHit(15, 20);
        job.currentTool = job.findTool(2);
        job.addRoutePoint(0, 0);
        // Set between the two route points: (0,0) is added with the tool up and becomes a rapid,
        // and (30,0) becomes the cut.
        job.toolDown = true;
        job.addRoutePoint(30, 0);
    }
};

// The fixed path shows up in the header comment of every expected program; drilling and routing
// are both on unless a test turns them off.
std::string Build(const NCJob& job, const AppConfig& settings = AppConfig(), bool drill = true,
                  bool route = true, const MachineMapping& mapping = {}) {
    ProgramBuild build =
        BuildGCodeProgram(job, settings, drill, route, "D:\\boards\\demo.txt", mapping);
    // gtest evaluates the streamed message only when the expectation fails, that is, only when
    // refusal holds a value to dereference.
    EXPECT_FALSE(build.refusal) << build.refusal->reason;
    return build.text;
}

// Default settings give G21 with three decimals, clearance 10, depth -2.6, plunge feed 120 and
// route feed 450. Each hit rises, moves, plunges and retracts, so consecutive hits show the
// retract and the next rise as two G00 Z10.000 lines. Only the closing M00 line ends in CR LF.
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

    // The canned code box, and a route step while Route Step is off, change nothing.
    AppConfig ignored;
    // Both values are read only when their switches (routeStepping, cannedDrill) are on, and here
    // both are off.
    ignored.routeStep = 0.5;
    ignored.cannedCode = "G83";
    EXPECT_EQ(Build(worked.job, ignored), kWorkedExample);
}

TEST(BuildGCodeProgram, FileOrderWithTheRetractAtTheClearanceIsTheSameProgram) {
    WorkedJob worked;
    AppConfig settings;
    settings.order = DrillOrder::File;
    // With the retract equal to the clearance and file order chosen, the program matches the
    // default worked example.
    settings.retract = settings.clearance;
    settings.rapidXYSpeed = 3000;  // speeds and times change only the estimate
    settings.toolChangeTime = 10;
    EXPECT_EQ(Build(worked.job, settings), kWorkedExample);
}

TEST(BuildGCodeProgram, WritesTheWorkedExampleWithTheCannedCycle) {
    WorkedJob worked;
    AppConfig settings;
    settings.cannedDrill = true;
    // Each hit becomes a single G81 line with R at the clearance, replacing the rise, rapid,
    // plunge and retract lines. The routed part keeps its explicit moves.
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

TEST(BuildGCodeProgram, TakesTheSettingsInProgramUnitsAndConvertsTheBoard) {
    // An inch program from a millimetre job, and a millimetre program from an inch job: the
    // heights and feeds are written as typed; points and diameters are converted.
    WorkedJob worked;
    // Heights and feeds are typed in inches and written unchanged with four decimals. The hit
    // (10,20) mm becomes 10/25.4 = 0.3937 and 20/25.4 = 0.7874, and the 0.8 mm tool becomes 0.0315
    // in.
    AppConfig inch;
    inch.metric = false;
    inch.clearance = 0.4;
    inch.drillDepth = -0.1;
    inch.plungeSpeed = 5;
    inch.routeSpeed = 18;
    auto lines = ProgramLines(Build(worked.job, inch));
    // The same 18 lines as the millimetre worked example. Only the numbers change, so lines[15] is
    // still the cut, where 30/25.4 = 1.1811.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], "G17 G20 G40 G54 G64 G90");
    EXPECT_EQ(lines[2], "T1 M6 (Drill 0.0315 in)");
    EXPECT_EQ(lines[3], "G00 Z0.4000");
    EXPECT_EQ(lines[4], "G00 X0.3937 Y0.7874");
    EXPECT_EQ(lines[5], "G01 Z-0.1000 F5.0000");
    EXPECT_EQ(lines[15], "G01 X1.1811 Y0.0000 F18.0000");

    // The conversion goes the other way here: 0.0315 in × 25.4 = 0.8001, printed as 0.800, and the
    // hit (1, 0.5) becomes (25.4, 12.7).
    NCJob inchJob;  // the default millimetre settings on an inch drill file
    inchJob.fileMetric = false;
    inchJob.defineTool(1, 0.0315);
    inchJob.currentTool = inchJob.findTool(1);
    inchJob.addHit(1, 0.5);
    lines = ProgramLines(Build(inchJob));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.end()),
                ElementsAre("T1 M6 (Drill 0.800 mm)", "G00 Z10.000", "G00 X25.400 Y12.700",
                            "G01 Z-2.600 F120.000", "G00 Z10.000", "G00 Z10.000", "M00"));
}

TEST(MachinePoint, ConvertsOnlyUnregisteredPoints) {
    const MachineMapping none;
    // The first row adds 100 to x. The trailing true marks the mapping as registered, which the
    // cases below treat as already being in machine units.
    const MachineMapping shift{{{{1, 0, 100}, {0, 1, 50}, {0, 0, 1}}}, true};
    struct Case {
        const MachineMapping* mapping;
        double boardX;
        bool fileMetric, metric;
        double machineX;
    };
    // Without a mapping, x is converted only when the file units and program units differ. With
    // the registered shift, x = 1 + 100 = 101 whatever the units.
    const Case cases[] = {
        {&none, 1, false, true, 25.4},  // inch job, mm program: converted
        {&none, 25.4, true, false, 1},  // mm job, inch program
        {&none, 1, true, true, 1},     {&none, 1, false, false, 1},
        {&shift, 1, false, true, 101},  // registered: in the machine's units already
        {&shift, 1, true, false, 101},
    };
    for (const Case& c : cases) {
        const Point p = MachinePoint(*c.mapping, c.boardX, 0, c.fileMetric, c.metric);
        EXPECT_NEAR(p.x, c.machineX, 1e-12) << c.boardX << c.fileMetric << c.metric;
    }
}

TEST(BuildGCodeProgram, EmptyJobGivesHeaderRetractAndStop) {
    NCJob empty;
    AppConfig settings;
    // The percent signs check that the init string is copied as text and never used as a format.
    settings.initString = "G21 %d %s 100%";
    // An empty job still gets the header, the init line, one retract to clearance and the stop,
    // but no tool change.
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
    // No tool is current yet, so this hit gets no T line. With drilling on it is still written,
    // ahead of the first T1.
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

    // With drilling and routing both off, every tool change is still written in job order, and no
    // moves appear. Tool 2, which is given a route point, is labelled Router.
    const auto noFlags = ProgramLines(Build(job, AppConfig(), false, false));
    EXPECT_THAT(noFlags, ElementsAre("G17 G21 G40 G54 G64 G90",
                                     "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )",
                                     "T1 M6 (Drill 0.800 mm)", "T2 M6 (Router 1.000 mm)",
                                     "T1 M6 (Drill 0.800 mm)", "T1 M6 (Drill 0.900 mm)",
                                     "G00 Z10.000", "M00"));

    AppConfig canned;
    canned.cannedDrill = true;
    // Drilling only: the route point at (3,3) is dropped, and each hit keeps its place between the
    // tool changes around it.
    const auto drillOnly = ProgramLines(Build(job, canned, true, false));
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

    // The doubled G00 Z10.000 lines are a retract followed by the rise that starts the next step.
    // The cut from a hit plunges where the hit left the tool, with no XY rapid before it.
    EXPECT_THAT(
        ProgramLines(Build(job)),
        ElementsAreArray<std::string>({"G17 G21 G40 G54 G64 G90",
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

// After the canned hit the tool stands at (2,0). When the router comes back it plunges there with
// no XY move and cuts on to (3,0).
TEST(BuildGCodeProgram, ToolChangeWhilePlungedAndCannedHitAfterACut) {
    NCJob job;
    job.defineTool(1, 2.0);
    job.defineTool(2, 0.8);
    job.currentTool = job.findTool(1);
    job.addRoutePoint(0, 0);
    job.toolDown = true;
    job.addRoutePoint(1, 0);
    job.currentTool = job.findTool(2);
    job.addHit(2, 0);
    job.currentTool = job.findTool(1);
    job.addRoutePoint(3, 0);
    AppConfig canned;
    canned.cannedDrill = true;
    // The router rises before the tool change and plunges again after it.
    EXPECT_THAT(
        ProgramLines(Build(job, canned)),
        ElementsAre("G17 G21 G40 G54 G64 G90",
                    "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )",
                    "T1 M6 (Router 2.000 mm)", "G00 Z10.000", "G00 X0.000 Y0.000", "G00 Z10.000",
                    "G01 Z-2.600 F120.000", "G01 X1.000 Y0.000 F450.000", "G00 Z10.000",
                    "T2 M6 (Drill 0.800 mm)", "G81 X2.000 Y0.000 Z-2.600 R10.000 F120.000",
                    "T1 M6 (Router 2.000 mm)", "G00 Z10.000", "G01 Z-2.600 F120.000",
                    "G01 X3.000 Y0.000 F450.000", "G00 Z10.000", "M00"));
}

TEST(BuildGCodeProgram, FormatsValuesInProgramUnits) {
    struct Case {
        double value;
        bool metric;
        bool fileMetric;
        const char* text;
    };
    // Millimetres get three decimals and inches four. The sign of a tiny negative value survives
    // as -0.000, 0.0005 rounds up to 0.001, 1 inch in a millimetre program is 25.400, and 1e6 is
    // written without an exponent.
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
    // A shift of +5 in x and -3 in y: the hit (10,20) goes to (15,17) and the cut end (30,0) goes
    // to (35,-3).
    const MachineMapping shift{{{{1, 0, 5}, {0, 1, -3}, {0, 0, 1}}}, true};
    auto lines = ProgramLines(Build(worked.job, AppConfig(), true, true, shift));
    EXPECT_EQ(lines[4], "G00 X15.000 Y17.000");
    EXPECT_EQ(lines[15], "G01 X35.000 Y-3.000 F450.000");

    // A registered mapping already gives the machine's units: an inch program writes it as
    // it comes, while the tool's diameter is still converted.
    AppConfig inch;
    inch.metric = false;
    inch.clearance = 0.4;
    inch.drillDepth = -0.1;
    // Registered points are not divided by 25.4, so the hit keeps 15, 17 with four decimals. The
    // diameter is still converted: 0.8/25.4 = 0.0315.
    lines = ProgramLines(Build(worked.job, inch, true, true, shift));
    EXPECT_EQ(lines[2], "T1 M6 (Drill 0.0315 in)");
    EXPECT_EQ(lines[4], "G00 X15.0000 Y17.0000");
}

TEST(BuildGCodeProgram, KeepsTheDrillFilePathInsideItsComment) {
    NCJob job;
    struct Case {
        const char* path;
        const char* comment;
    };
    // Parentheses become brackets, so the path cannot close the comment early. Control bytes
    // (newline, CR, tab, DEL) each become '?', while the UTF-8 bytes of é pass through.
    const Case cases[] = {
        {"/home/me/my board (v2).drl",
         "( GCode for PCB Drilling of file '/home/me/my board [v2].drl' )"},
        {"/tmp/a)\nM30\n(b.drl", "( GCode for PCB Drilling of file '/tmp/a]?M30?[b.drl' )"},
        {"C:\\x\r\ty\x7f\xc3\xa9.txt",
         "( GCode for PCB Drilling of file 'C:\\x??y?\xc3\xa9.txt' )"},
    };
    for (const Case& c : cases) {
        const ProgramBuild build = BuildGCodeProgram(job, AppConfig(), true, true, c.path, {});
        ASSERT_FALSE(build.refusal);
        const auto lines = ProgramLines(build.text);
        // An empty job gives four lines: the G-code header, the path comment, the retract and M00.
        ASSERT_EQ(lines.size(), 4u) << c.path;
        EXPECT_EQ(lines[1], c.comment);
    }

    // A long path keeps its end, where the file is named, and the line stays short enough
    // for any controller.
    const std::string folder = "/home/" + std::string(300, 'a') + "/boards/\xc3\xa9t\xc3\xa9/";
    const ProgramBuild build =
        BuildGCodeProgram(job, AppConfig(), true, true, folder + "panel.drl", {});
    // The comment is cut from the front and marked with "...". The prefix "( GCode for PCB
    // Drilling of file '" is 34 bytes, plus 3 for the dots, which makes 37. The 26-byte tail is
    // the kept end of the path plus "' )".
    const std::string header = ProgramLines(build.text)[1];
    EXPECT_LE(header.size(), 200u);
    EXPECT_EQ(header.substr(0, 37), "( GCode for PCB Drilling of file '...");
    EXPECT_EQ(header.substr(header.size() - 26), "/boards/\xc3\xa9t\xc3\xa9/panel.drl' )");
    // Never half a letter: four two-byte letters cut to six bytes keep one.
    EXPECT_EQ(CommentPath("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 6), "...\xc3\xa9");
}

TEST(BuildGCodeProgram, RefusesNumbersNoControllerShouldGet) {
    WorkedJob worked;
    const double inf = std::numeric_limits<double>::infinity();
    // The 1e308 entry multiplied by x = 10 overflows to infinity, so the mapped position is not
    // finite.
    const MachineMapping huge{{{{1e308, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, true};
    const MachineMapping nan{{{{std::nan(""), 0, 0}, {0, 1, 0}, {0, 0, 1}}}, true};
    // 10 + 999995 = 1000005 mm, which is past the 1000000 mm limit.
    const MachineMapping far{{{{1, 0, 999995}, {0, 1, 0}, {0, 0, 1}}}, true};

    ProgramBuild build = BuildGCodeProgram(worked.job, AppConfig(), true, true, "f", huge);
    ASSERT_TRUE(build.refusal);
    EXPECT_TRUE(build.text.empty());
    EXPECT_EQ(build.refusal->line, 0);
    EXPECT_EQ(build.refusal->reason, "Line 0: the machine position is not a finite number");

    // Drilling is off, yet NaN in the matrix is still reached through the route points.
    build = BuildGCodeProgram(worked.job, AppConfig(), false, true, "f", nan);
    ASSERT_TRUE(build.refusal);
    EXPECT_EQ(build.refusal->reason, "Line 0: the machine position is not a finite number");

    build = BuildGCodeProgram(worked.job, AppConfig(), true, true, "f", far);
    ASSERT_TRUE(build.refusal);  // 1000005 mm
    EXPECT_EQ(build.refusal->reason, "Line 0: the machine position is beyond 1000000 mm");

    AppConfig settings;
    settings.clearance = inf;
    build = BuildGCodeProgram(worked.job, settings, true, true, "f", {});
    ASSERT_TRUE(build.refusal);
    EXPECT_EQ(build.refusal->reason, "The clearance setting is not a finite number");
    EXPECT_EQ(build.refusal->line, -1);

    NCJob bigTool;
    bigTool.defineTool(1, 1e300);
    bigTool.currentTool = bigTool.findTool(1);
    bigTool.addHit(0, 0);
    build = BuildGCodeProgram(bigTool, AppConfig(), true, true, "f", {});
    ASSERT_TRUE(build.refusal);
    EXPECT_EQ(build.refusal->reason, "Line 0: the tool diameter is too large for a program");
}

// Each bad setting is refused both by CheckProgramSettings and, with the same words, by
// BuildGCodeProgram, even on an empty job.
TEST(CheckProgramSettings, RefusesWhatAMachineMustNotGet) {
    struct Case {
        const char* what;
        void (*change)(AppConfig&);
        const char* reason;  // null: usable
    };
    // A depth of 10 equal to the clearance of 10 is refused, so the depth must lie strictly below
    // it. A step of 0.001 to reach 2.6 takes 2600 passes, which is over the limit of 1000.
    const Case cases[] = {
        {"defaults", [](AppConfig&) {}, nullptr},
        {"clearance 0", [](AppConfig& s) { s.clearance = 0; }, "The clearance must be above 0 mm"},
        {"clearance -1", [](AppConfig& s) { s.clearance = -1; },
         "The clearance must be above 0 mm"},
        {"depth at clearance", [](AppConfig& s) { s.drillDepth = 10; },
         "The drill depth must be below the clearance"},
        {"plunge 0", [](AppConfig& s) { s.plungeSpeed = 0; }, "The plunge speed must be above 0"},
        {"route feed -5", [](AppConfig& s) { s.routeSpeed = -5; },
         "The route speed must be above 0"},
        {"nan feed", [](AppConfig& s) { s.routeSpeed = std::nan(""); },
         "The route speed setting is not a finite number"},
        {"huge clearance", [](AppConfig& s) { s.clearance = 2e6; },
         "The clearance setting is beyond 1000000"},
        {"step 0, stepping off", [](AppConfig& s) { s.routeStep = 0; }, nullptr},
        {"step 0, stepping on",
         [](AppConfig& s) {
             s.routeStepping = true;
             s.routeStep = 0;
         },
         "The route step must be above 0 when Route Step is ticked"},
        {"step too fine",
         [](AppConfig& s) {
             s.routeStepping = true;
             s.routeStep = 0.001;
         },
         "The route step gives more than 1000 passes to reach the drill depth"},
        {"bad cycle, canned off", [](AppConfig& s) { s.cannedCode = "G84"; }, nullptr},
        {"bad cycle, canned on",
         [](AppConfig& s) {
             s.cannedDrill = true;
             s.cannedCode = "G84";
         },
         "The canned cycle 'G84' is none of G81, G82 P<dwell seconds>, G83 Q<peck> or G73 "
         "Q<peck>"},
        {"long init line", [](AppConfig& s) { s.initString = "G21\n" + std::string(256, 'x'); },
         "A line of the init string is longer than 255 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppConfig settings;
        c.change(settings);
        const auto reason = CheckProgramSettings(settings);
        if (!c.reason) {
            // The message dereferences reason only when the expectation fails, that is, only when
            // a reason is present.
            EXPECT_FALSE(reason) << *reason;
            continue;
        }
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason, c.reason);
        // The program refuses the same, with no text.
        const ProgramBuild build = BuildGCodeProgram(NCJob(), settings, true, true, "f", {});
        ASSERT_TRUE(build.refusal);
        EXPECT_EQ(build.refusal->reason, c.reason);
        EXPECT_TRUE(build.text.empty());
    }
}

TEST(ParseCannedCycle, TakesTheFourCyclesAndNothingElse) {
    struct Case {
        const char* text;
        const char* code;  // null: refused
        const char* extra;
    };
    // Case and surrounding spaces are ignored, and the code is upper-cased. The parameter is
    // normalised with one leading space and a reprinted number (.25 to 0.25, 1e1 to 10). G83 and
    // G73 need a positive Q and G82 needs P, where P0 is accepted but P-1 is not. Wrong words,
    // extra words and a comma decimal are all refused.
    const Case cases[] = {
        {"G81", "G81", ""},
        {" g81 ", "G81", ""},
        {"G82 P0.5", "G82", " P0.5"},
        {"G82P0", "G82", " P0"},
        {"g83 q0.5", "G83", " Q0.5"},
        {"G73 Q.25", "G73", " Q0.25"},
        {"G83 Q1e1", "G83", " Q10"},
        {"G83 Q0,5", nullptr, ""},
        {"G84", nullptr, ""},
        {"G83", nullptr, ""},
        {"G83 Q0", nullptr, ""},
        {"G82 P-1", nullptr, ""},
        {"G81 X1", nullptr, ""},
        {"G83 P1", nullptr, ""},
        {"", nullptr, ""},
        {"G83 Q0.00001", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto cycle = ParseCannedCycle(c.text);
        ASSERT_EQ(cycle.has_value(), c.code != nullptr);
        if (cycle) {
            EXPECT_EQ(cycle->code, c.code);
            EXPECT_EQ(cycle->extra, c.extra);
        }
    }
}

// The cycle's own word goes between R and F, and lines[3] is the first hit's canned line.
TEST(BuildGCodeProgram, WritesEachCannedCycleWord) {
    WorkedJob worked;
    AppConfig settings;
    settings.cannedDrill = true;
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"G81", "G81 X10.000 Y20.000 Z-2.600 R10.000 F120.000"},
        {"G82 P0.5", "G82 X10.000 Y20.000 Z-2.600 R10.000 P0.5 F120.000"},
        {"G83 Q0.5", "G83 X10.000 Y20.000 Z-2.600 R10.000 Q0.5 F120.000"},
        {"g73 q0.3", "G73 X10.000 Y20.000 Z-2.600 R10.000 Q0.3 F120.000"},
    };
    for (const Case& c : cases) {
        settings.cannedCode = c.code;
        EXPECT_EQ(ProgramLines(Build(worked.job, settings))[3], c.line);
    }
}

// With stepping, the whole cut path is repeated once per depth. Between passes the tool retracts
// to clearance and rapids back to the path start, (0,0), before plunging deeper.
TEST(BuildGCodeProgram, CutsRoutedPathsInPassesWithRouteStepping) {
    NCJob job;
    job.defineTool(1, 2.0);
    job.currentTool = job.findTool(1);
    job.addRoutePoint(0, 0);
    job.toolDown = true;
    job.addRoutePoint(30, 0);
    job.addRoutePoint(30, 5);
    job.toolDown = false;
    job.addRoutePoint(40, 0);
    AppConfig settings;
    settings.routeStepping = true;
    settings.routeStep = 1;  // to -2.6: -1, -2, then exactly -2.6
    EXPECT_THAT(ProgramLines(Build(job, settings)),
                ElementsAreArray<std::string>(
                    {"G17 G21 G40 G54 G64 G90",
                     "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )",
                     "T1 M6 (Router 2.000 mm)",
                     "G00 Z10.000",  // the first move of the program happens at a known height
                     "G00 X0.000 Y0.000",
                     "G00 Z10.000",
                     "G01 Z-1.000 F120.000",
                     "G01 X30.000 Y0.000 F450.000",
                     "G01 X30.000 Y5.000 F450.000",
                     "G00 Z10.000",
                     "G00 X0.000 Y0.000",
                     "G01 Z-2.000 F120.000",
                     "G01 X30.000 Y0.000 F450.000",
                     "G01 X30.000 Y5.000 F450.000",
                     "G00 Z10.000",
                     "G00 X0.000 Y0.000",
                     "G01 Z-2.600 F120.000",
                     "G01 X30.000 Y0.000 F450.000",
                     "G01 X30.000 Y5.000 F450.000",
                     "G00 Z10.000",
                     "G00 X40.000 Y0.000",
                     "G00 Z10.000",
                     "M00"}));

    // A step that reaches the depth at once gives one pass, as without stepping.
    settings.routeStep = 3;
    // A step of 3 already goes past 2.6, so there is one pass and the program matches the default
    // one exactly.
    EXPECT_EQ(Build(job, settings), Build(job, AppConfig()));

    // A cut that starts before any move would plunge wherever the machine stands: with route
    // stepping or without, in either order.
    NCJob noStart;
    // The tool is down before any point, so the very first point is a cut with no earlier position
    // to plunge at.
    noStart.toolDown = true;
    noStart.addRoutePoint(1, 1);
    // Step 0 turns stepping off, so all four combinations of stepping and order must give the same
    // refusal.
    for (const double step : {0.0, 1.0}) {
        for (const DrillOrder order : {DrillOrder::File, DrillOrder::Shortest}) {
            AppConfig s = settings;
            s.routeStepping = step > 0;
            s.routeStep = step;
            s.order = order;
            const ProgramBuild build = BuildGCodeProgram(noStart, s, true, true, "f", {});
            ASSERT_TRUE(build.refusal);
            EXPECT_THAT(build.refusal->reason,
                        ::testing::HasSubstr("where it would plunge is not known"));
        }
    }
}

}  // namespace
}  // namespace holvane
