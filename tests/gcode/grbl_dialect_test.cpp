/*
 * Checks the grbl dialect of the G-code builder. It checks the exact program for a small job in
 * millimetres and inches, and that canned drill cycles are expanded into plain G00/G01 moves. It
 * checks which settings grbl refuses while LinuxCNC takes them, and that every corpus program
 * stays within grbl's line length and words. It also checks that grbl programs keep bare line
 * feeds where LinuxCNC ones get CR LF, and how names and backends select a dialect. Most tests
 * build through BuildGrbl and compare the text split into lines by ProgramLines.
 */
#include "gcode/grbl_dialect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "gcode/program_file.h"
#include "job/corpus_table.h"
#include "job/reader_test_support.h"
#include "support/program_lines.h"

namespace holvane {
namespace {

using ::testing::ElementsAreArray;

using test::ProgramLines;

// Builds with the grbl dialect, a default MachineMapping and Euclidean travel. The path is written
// verbatim into the header comment, so the backslashes of the default appear in the expected text.
ProgramBuild BuildGrbl(const NCJob& job, const AppConfig& settings,
                       const std::string& path = "D:\\boards\\demo.txt") {
    return BuildGCodeProgram(job, settings, true, true, path, MachineMapping{},
                             TravelMetric::Euclidean, {}, GCodeDialect::Grbl);
}

// Tool 1 of 0.8 and tool 2 of 2.0; two hits, then a rapid and a cutting point.
std::unique_ptr<NCJob> WorkedJob() {
    auto job = std::make_unique<NCJob>();
    job->defineTool(1, 0.8);
    job->defineTool(2, 2.0);
    job->currentTool = job->findTool(1);
    job->addHit(10, 20);
    job->addHit(15, 20);
    job->currentTool = job->findTool(2);
    job->addRoutePoint(0, 0);
    job->toolDown = true;
    job->addRoutePoint(30, 0);
    return job;
}

// With a spindle speed set, each tool change is a sequence: M5, a rise to clearance, an M0 pause
// naming the tool, then M3 at that speed and a 2 s G4 dwell. The program ends with M5 and M2.
TEST(GrblDialect, WritesTheWorkedExampleByteForByte) {
    AppConfig settings;
    settings.spindleSpeed = 12000;
    const ProgramBuild build = BuildGrbl(*WorkedJob(), settings);
    ASSERT_FALSE(build.refusal) << build.refusal->reason;
    // The default heights show up here: the clearance is Z10 and the drill depth is Z-2.6.
    EXPECT_EQ(build.text,
              "G17 G21 G40 G54 G90 G94\n"
              "( GCode for PCB Drilling of file 'D:\\boards\\demo.txt' )\n"
              "M5\n"
              "G00 Z10.000\n"
              "M0 (T1 Drill 0.800 mm)\n"
              "M3 S12000\n"
              "G4 P2\n"
              "G00 Z10.000\n"
              "G00 X10.000 Y20.000\n"
              "G01 Z-2.600 F120.000\n"
              "G00 Z10.000\n"
              "G00 Z10.000\n"
              "G00 X15.000 Y20.000\n"
              "G01 Z-2.600 F120.000\n"
              "G00 Z10.000\n"
              "M5\n"
              "G00 Z10.000\n"
              "M0 (T2 Router 2.000 mm)\n"
              "M3 S12000\n"
              "G4 P2\n"
              "G00 X0.000 Y0.000\n"
              "G00 Z10.000\n"
              "G01 Z-2.600 F120.000\n"
              "G01 X30.000 Y0.000 F450.000\n"
              "G00 Z10.000\n"
              "M5\n"
              "M2\n");

    // Without a spindle speed the operator runs the spindle: no M3 and no dwell; inches say
    // G20.
    AppConfig inch;
    inch.metric = false;
    inch.clearance = 0.4;
    inch.drillDepth = -0.1;
    // In inches, coordinates take four decimals, and the 0.8 mm tool is shown as 0.8 / 25.4 =
    // 0.0315 in.
    const auto lines = ProgramLines(BuildGrbl(*WorkedJob(), inch).text);
    EXPECT_EQ(lines[0], "G17 G20 G40 G54 G90 G94");
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 6),
                ElementsAreArray({"M5", "G00 Z0.4000", "M0 (T1 Drill 0.0315 in)", "G00 Z0.4000"}));
}

TEST(GrblDialect, ExpandsEachCannedCycleIntoPlainMoves) {
    NCJob job;
    job.defineTool(1, 0.8);
    job.currentTool = job.findTool(1);
    job.addHit(10, 20);
    struct Case {
        const char* code;
        // This excludes the shared opening, which ends at the M0 line, and the closing clearance
        // rise.
        std::vector<std::string> hole;  // the lines between the tool change and the end
    };
    // The G83 and G73 pecks start from the clearance at Z1. The first peck reaches 1 - 1 = 0, then
    // -1, and the last stops at the depth of -1.5 rather than -2.
    const Case cases[] = {
        {"G81", {"G00 X10.000 Y20.000", "G01 Z-1.500 F120.000", "G00 Z1.000"}},
        {"G82 P0.5", {"G00 X10.000 Y20.000", "G01 Z-1.500 F120.000", "G4 P0.5", "G00 Z1.000"}},
        // Pecks of 1 from the clearance: full retract, then rapid to 0.254 above the last
        // peck's bottom.
        {"G83 Q1",
         {"G00 X10.000 Y20.000", "G01 Z0.000 F120.000", "G00 Z1.000", "G00 Z0.254",
          "G01 Z-1.000 F120.000", "G00 Z1.000", "G00 Z-0.746", "G01 Z-1.500 F120.000",
          "G00 Z1.000"}},
        // Chip breaking: back off 0.254 between pecks.
        {"G73 Q1",
         {"G00 X10.000 Y20.000", "G01 Z0.000 F120.000", "G00 Z0.254", "G01 Z-1.000 F120.000",
          "G00 Z-0.746", "G01 Z-1.500 F120.000", "G00 Z1.000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        AppConfig settings;
        settings.clearance = 1;
        settings.drillDepth = -1.5;
        settings.cannedDrill = true;
        settings.cannedCode = c.code;
        const ProgramBuild build = BuildGrbl(job, settings);
        ASSERT_FALSE(build.refusal) << build.refusal->reason;
        const auto lines = ProgramLines(build.text);
        std::vector<std::string> expected = {"G17 G21 G40 G54 G90 G94", lines[1], "M5",
                                             "G00 Z1.000", "M0 (T1 Drill 0.800 mm)"};
        expected.insert(expected.end(), c.hole.begin(), c.hole.end());
        // Every case ends the same way: a rise to clearance, the spindle off, and the program end.
        expected.insert(expected.end(), {"G00 Z1.000", "M5", "M2"});
        EXPECT_THAT(lines, ElementsAreArray(expected));
    }
}

// Between the hits of one tool the expanded cycle stays at the retract height, as LinuxCNC's
// cycle returning to its R plane does; it goes down to it from the clearance first.
TEST(GrblDialect, ExpandedCyclesTravelAtTheRetractHeight) {
    NCJob job;
    job.defineTool(1, 0.8);
    job.currentTool = job.findTool(1);
    job.addHit(10, 20);
    job.addHit(15, 20);
    AppConfig settings;
    settings.clearance = 5;
    settings.retract = 1;
    settings.drillDepth = -1.5;
    settings.cannedDrill = true;
    settings.cannedCode = "G81";
    const ProgramBuild build = BuildGrbl(job, settings);
    ASSERT_FALSE(build.refusal) << build.refusal->reason;
    const auto lines = ProgramLines(build.text);
    // With the retract at 1 below the clearance at 5, the first hit moves across at Z5 and then
    // drops to Z1. The second hit travels at Z1, and only the end rises back to Z5.
    const std::vector<std::string> expected = {"G17 G21 G40 G54 G90 G94",
                                               lines[1],
                                               "M5",
                                               "G00 Z5.000",
                                               "M0 (T1 Drill 0.800 mm)",
                                               "G00 X10.000 Y20.000",
                                               "G00 Z1.000",
                                               "G01 Z-1.500 F120.000",
                                               "G00 Z1.000",
                                               "G00 X15.000 Y20.000",
                                               "G01 Z-1.500 F120.000",
                                               "G00 Z1.000",
                                               "G00 Z5.000",
                                               "M5",
                                               "M2"};
    EXPECT_THAT(lines, ElementsAreArray(expected));
}

TEST(GrblDialect, RefusesSettingsGrblCannotTake) {
    const auto worked = WorkedJob();
    const NCJob& job = *worked;
    struct Case {
        // Captureless lambdas convert to this plain function pointer.
        void (*change)(AppConfig&);
        const char* reason;
    };
    // Each case changes one setting from the defaults, which build without refusal in either
    // dialect. With the default Z10 clearance and Z-2.6 depth, pecks of 0.001 come to thousands a
    // hole.
    const Case cases[] = {
        {[](AppConfig& s) { s.spindleSpeed = -1; },
         "The spindle speed must be 0 (not controlled) or a speed up to 1000000"},
        {[](AppConfig& s) { s.spinUpDwell = std::nan(""); },
         "The spin-up dwell must be 0 or more seconds, up to 1000000"},
        {[](AppConfig& s) { s.initString = "G21\n" + std::string(81, 'X'); },
         "A line of the init string is longer than the 80 characters grbl takes"},
        {[](AppConfig& s) {
             s.cannedDrill = true;
             s.cannedCode = "G83 Q0.001";
         },
         "The canned cycle 'G83 Q0.001' gives more than 1000 pecks a hole"},
    };
    for (const Case& c : cases) {
        AppConfig settings;
        c.change(settings);
        const ProgramBuild build = BuildGrbl(job, settings);
        ASSERT_TRUE(build.refusal);
        EXPECT_EQ(build.refusal->reason, c.reason);
        // A refused build has no text at all.
        EXPECT_TRUE(build.text.empty());
        // The LinuxCNC dialect does not care.
        EXPECT_FALSE(
            BuildGCodeProgram(job, settings, true, true, "x.drl", MachineMapping{}).refusal);
    }
}

// What grbl 1.1 refuses or would misread: words it does not have, lines longer than its
// buffer, nested comments, a program end that leaves it held.
void ExpectGrblClean(const std::string& text) {
    // The forbidden words are G64, G61.1, M6 or M06, G81 to G83, G73, G98, G99 and M00, plus any
    // percent sign. The word boundaries let M0 pass while M00 is caught.
    static const std::regex kForbidden(R"(\b(G64|G61\.1|M0?6|G8[1-3]|G73|G9[89]|M00)\b|%)");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Seven characters: the last body line's feed, M5, M2 and their feeds.
    EXPECT_EQ(text.substr(text.size() - 7), "\nM5\nM2\n");
    int lineNumber = 0;
    for (const std::string& line : ProgramLines(text)) {
        ++lineNumber;
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), kGrblMaxLine) << "line " << lineNumber;
        const std::size_t open = line.find('(');
        // Only the code before a comment is searched, so comment text such as a tool description
        // may contain anything. With no comment, npos keeps the whole line.
        const std::string code = line.substr(0, open);
        EXPECT_FALSE(std::regex_search(code, kForbidden)) << "line " << lineNumber;
        if (open != std::string::npos) {
            const std::size_t close = line.find(')', open);
            ASSERT_NE(close, std::string::npos);
            EXPECT_EQ(line.find('(', open + 1), std::string::npos);  // never nested
            // At most one comment per line, and it must close at the end of the line.
            EXPECT_EQ(close, line.size() - 1);
        }
    }
}

TEST(GrblDialect, EveryCorpusProgramStaysWithinWhatGrblTakes) {
    // Without the corpus directory, the whole test is skipped rather than failed.
    if (!std::filesystem::is_directory(HOLVANE_CORPUS_DIR))
        GTEST_SKIP() << "no corpus at " << HOLVANE_CORPUS_DIR;
    for (const test::CorpusFile& file : test::kCorpus) {
        SCOPED_TRACE(file.path);
        const std::string path = std::string(HOLVANE_CORPUS_DIR) + "/" + file.path;
        const auto read = test::ReadDrillFile(path);
        // An empty string means explicit moves, with no canned cycle.
        for (const char* canned : {"", "G81", "G83 Q0.5"}) {
            AppConfig settings;
            settings.metric = file.metric;
            if (!settings.metric) {
                settings.clearance = 0.4;
                settings.drillDepth = -0.1;
            }
            settings.cannedDrill = *canned != '\0';
            // When there is no cycle, cannedCode is still set to G81, which the build ignores
            // because cannedDrill is false.
            settings.cannedCode = *canned ? canned : "G81";
            // Inch programs peck with Q0.02 in place of Q0.5.
            if (!settings.metric && settings.cannedDrill && std::string(canned) != "G81")
                settings.cannedCode = "G83 Q0.02";
            settings.spindleSpeed = 10000;
            settings.routeStepping = true;
            // Route stepping is on in every build, with steps of 0.8 mm or 0.03 in.
            settings.routeStep = settings.metric ? 0.8 : 0.03;
            // A long folder path is cut so the header comment still fits.
            const ProgramBuild build =
                BuildGrbl(*read.job, settings, "/home/someone/projects/boards/" + path);
            ASSERT_FALSE(build.refusal) << build.refusal->reason;
            ExpectGrblClean(build.text);
        }
    }
}

TEST(GrblDialect, ProgramFilesKeepTheirLineFeeds) {
    std::string program = "G17 G21 G40 G54 G90 G94\nM5\nM2\n";
    std::string file = program;
    // The grbl dialect leaves every bare line feed as it is.
    ToProgramFileBytes(file, GCodeDialect::Grbl);
    EXPECT_EQ(file, program);
    ToProgramFileBytes(file, GCodeDialect::LinuxCnc);
    EXPECT_EQ(file, "G17 G21 G40 G54 G90 G94\r\nM5\r\nM2\r\n");
}

// Names match exactly and in lower case only: "mach" selects LinuxCnc and "GRBL" is rejected. Any
// backend other than "grbl", such as "sim", gets LinuxCnc.
TEST(GrblDialect, IsChosenByNameOrByTheBackend) {
    EXPECT_EQ(ParseGCodeDialect("grbl"), GCodeDialect::Grbl);
    EXPECT_EQ(ParseGCodeDialect("linuxcnc"), GCodeDialect::LinuxCnc);
    EXPECT_EQ(ParseGCodeDialect("mach"), GCodeDialect::LinuxCnc);
    EXPECT_EQ(ParseGCodeDialect("GRBL"), std::nullopt);
    EXPECT_EQ(DialectOfBackend("grbl"), GCodeDialect::Grbl);
    EXPECT_EQ(DialectOfBackend("sim"), GCodeDialect::LinuxCnc);
}

}  // namespace
}  // namespace holvane
