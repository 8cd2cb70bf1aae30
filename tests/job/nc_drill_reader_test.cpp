#include "job/nc_drill_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "job/reader_test_support.h"
#include "support/scratch_dir.h"

namespace holvane {
namespace {

using test::ReadDrillFile;
using test::ReadDrillText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The x of the single record made by a file with this units line and one "X" value.
double ReadSingleX(const std::string& header, const std::string& value) {
    // The value sits in the body after the given header, so the header's units, zero mode and
    // format decide how it is read.
    const auto result = ReadDrillText("M48\n" + header + "\n%\nX" + value + "\n");
    EXPECT_EQ(result.job->coords().size(), 1u);
    // Returns NAN when no record was made, so the caller's comparison fails instead of at(0)
    // indexing an empty list.
    return result.job->coords().empty() ? NAN : result.at(0).x;
}

TEST(NCDrillReader, ReadsHeaderToolsAndHitsUntilM30) {
    // METRIC,LZ reads 4 integer digits, so "012345" gives 0123.45 = 123.45; the X0100 after M30
    // makes no record.
    const auto r = ReadDrillText(
        "M48\nMETRIC,LZ\nT1C0.8\nT2C1.0\n%\nT1\nX012345Y023456\nT2\nY034567\nM30\nX0100\n");
    EXPECT_THAT(r.reports, IsEmpty());
    EXPECT_EQ(r.job->toolCount(), 2);
    ASSERT_EQ(r.job->coords().size(), 2u);
    EXPECT_DOUBLE_EQ(r.at(0).x, 123.45);
    EXPECT_DOUBLE_EQ(r.at(0).y, 234.56);
    EXPECT_EQ(r.at(0).tool->number, 1);
    EXPECT_EQ(r.at(0).line, 6);
    // Y034567 alone keeps the x of the previous hit.
    EXPECT_DOUBLE_EQ(r.at(1).x, 123.45);
    EXPECT_DOUBLE_EQ(r.at(1).y, 345.67);
    EXPECT_EQ(r.at(1).tool->number, 2);
    EXPECT_EQ(r.at(1).line, 8);
    EXPECT_TRUE(r.job->fileMetric);
    EXPECT_TRUE(r.job->leadingZeros);
    // minX and maxY are extents over the records read.
    EXPECT_DOUBLE_EQ(r.job->minX, 123.45);
    EXPECT_DOUBLE_EQ(r.job->maxY, 345.67);
}

TEST(NCDrillReader, CountsEveryLineFromZero) {
    const auto r = ReadDrillText("\n   \n\t\nM48\nT1F200S30\n%\r\nX0100\r\n");
    EXPECT_THAT(r.reports, ElementsAre("Line 4: Failed to parse line '1F200S30'"));
    EXPECT_EQ(r.at(0).line, 6);
    // The job's lineNumber ends at 7, the count of lines read.
    EXPECT_EQ(r.job->lineNumber, 7);
}

TEST(NCDrillReader, MatchesToolDefinitionsWithThePattern) {
    struct Case {
        const char* line;
        int number;
        double diameter;
        const char* report;  // when not defined
    };
    const Case cases[] = {
        {"T1C0.8", 1, 0.8, nullptr},
        {"T01F200S6C0.0315", 1, 0.0315, nullptr},
        {"T3 C1.0", 3, 1.0, nullptr},
        {"T1C.015F095S3", 1, 0.015, nullptr},
        {"T07C1.0X", 7, 1.0, nullptr},
        {"T2147483647C1.", 2147483647, 1.0, nullptr},
        {"T1F200", 0, 0, "Line 1: Failed to parse line '1F200'"},
        {"TC1.0", 0, 0, "Line 1: Failed to parse line 'C1.0'"},
        {"T 1C1.0", 0, 0, "Line 1: Failed to parse line ' 1C1.0'"},
        {"T1Cx", 0, 0, "Line 1: Failed to parse line '1Cx'"},
        {"T12c0.8", 0, 0, "Line 1: Failed to parse line '12c0.8'"},
        // Never clamped into another tool, never read as the digits before the trouble.
        {"T2147483648C1.", 0, 0, "Line 1: Tool number '2147483648' is out of range"},
        {"T99999999999C0.8", 0, 0, "Line 1: Tool number '99999999999' is out of range"},
        {"T1C.", 0, 0, "Line 1: Bad tool diameter '.'"},
        {"T1C1e999", 0, 0, "Line 1: Bad tool diameter '1e999'"},
        {"T1C1E-3F200", 0, 0, "Line 1: Bad tool diameter '1E-3'"},
        {"T1C0.8.1", 0, 0, "Line 1: Bad tool diameter '0.8.1'"},
        {"T1C1000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000",
         0, 0, "Line 1: Bad tool diameter '1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = ReadDrillText(std::string("M48\n") + c.line + "\n");
        if (c.report) {
            ASSERT_EQ(r.reports.size(), 1u);
            // Only the start is compared, because a long value's report goes on past the quoted
            // prefix.
            EXPECT_THAT(r.reports[0], ::testing::StartsWith(c.report));
            // A rejected definition defines no tool at all.
            EXPECT_EQ(r.job->toolCount(), 0);
        } else {
            EXPECT_THAT(r.reports, IsEmpty());
            ASSERT_NE(r.job->findTool(c.number), nullptr);
            EXPECT_DOUBLE_EQ(r.job->findTool(c.number)->diameter, c.diameter);
        }
    }
}

TEST(NCDrillReader, RefusesToolNumbersBeyondTheIntegerRange) {
    // Held at the largest int, the selection would pick tool 2147483647.
    const auto r = ReadDrillText(
        "M48\nT2147483647C1.\n%\nT2147483647\nX1.Y1.\nT99999999999\nX2.Y2.\nT-99999999999C2.\n"
        "T99999999999C2.\nX3.Y3.\n");
    const std::string kept = "; the holes after it stay with tool 2147483647 (1 in)";
    EXPECT_THAT(r.reports, ElementsAre("Line 5: Tool number '99999999999' is out of range" + kept,
                                       "Line 7: Tool number '-99999999999' is out of range" + kept,
                                       "Line 8: Tool number '99999999999' is out of range" + kept));
    EXPECT_EQ(r.job->toolCount(), 1);
    ASSERT_EQ(r.job->coords().size(), 3u);
    EXPECT_EQ(r.at(2).tool, r.at(0).tool);  // the selection kept its tool
}

TEST(NCDrillReader, ToolSelectionNeedsADefinition) {
    // The second definition of T1 replaces the first, so one tool of 1.2 in remains. A bare "T" on
    // the last line makes no report.
    const auto r = ReadDrillText("M48\nT1C0.8\nT1C1.2\n%\nT1\nX0100\nT5\nX0200\nT0\nT\n");
    // The report says which tool the holes after it are drilled with.
    EXPECT_THAT(
        r.reports,
        ElementsAre("Line 6: Unknown tool '5'; the holes after it stay with tool 1 (1.2 in)",
                    "Line 8: Unknown tool '0'; the holes after it stay with tool 1 (1.2 in)"));
    EXPECT_EQ(r.job->toolCount(), 1);
    ASSERT_EQ(r.job->coords().size(), 2u);
    EXPECT_DOUBLE_EQ(r.at(0).tool->diameter, 1.2);
    EXPECT_EQ(r.at(1).tool, r.at(0).tool);  // an unknown selection keeps the current tool

    const auto headerless = ReadDrillText("T2\nX0100\n");
    EXPECT_THAT(headerless.reports,
                ElementsAre("Line 0: Unknown tool '2'; the holes after it have no tool"));
    EXPECT_EQ(headerless.at(0).tool, nullptr);
}

TEST(NCDrillReader, RoutesWithRouterUpAndDown) {
    // M15 lowers and M16 raises the tool, and neither makes a record. G05 returns to drill mode,
    // so X0100Y0100 is a hole: 3 route points and 1 hole.
    const auto r = ReadDrillText(
        "M48\nMETRIC,LZ\n%\nG00X0100Y0200\nM15\nG01X0300Y0200\nY0300\nM16\nG05\nX0100Y0100\n");
    EXPECT_THAT(r.reports, IsEmpty());
    ASSERT_EQ(r.job->coords().size(), 4u);
    EXPECT_TRUE(r.isRoute(0));
    EXPECT_FALSE(r.toolDown(0));
    EXPECT_TRUE(r.isRoute(1));
    EXPECT_TRUE(r.toolDown(1));
    EXPECT_TRUE(r.isRoute(2));  // a bare line after G00 is a route point
    EXPECT_DOUBLE_EQ(r.at(2).x, 300.0);
    EXPECT_DOUBLE_EQ(r.at(2).y, 300.0);
    EXPECT_FALSE(r.isRoute(3));
    EXPECT_EQ(r.job->routeCount(), 3);
    EXPECT_EQ(r.job->holeCount(), 1);
    EXPECT_TRUE(r.job->drillMode);
}

TEST(NCDrillReader, GWordsWithoutCoordinatesOnlySwitchTheMode) {
    // G00 and G01 on their own switch to route mode; G05 and G90 on their own leave it, so the
    // last two values are holes.
    const auto r = ReadDrillText("G00\nX1000\nG01\nX2000\nG05\nX3000\nG90\nX4000\n");
    ASSERT_EQ(r.job->coords().size(), 4u);
    EXPECT_TRUE(r.isRoute(0));
    EXPECT_TRUE(r.isRoute(1));
    EXPECT_FALSE(r.isRoute(2));
    EXPECT_FALSE(r.isRoute(3));
}

TEST(NCDrillReader, ReportsUnknownAxisLettersAndStillMakesTheRecord) {
    // The space after G01 and the Z are each reported once with their character; the X and Y
    // around them are still read, and the second record keeps y = 200.
    const auto r = ReadDrillText("M48\nMETRIC,LZ\n%\nG01 X0100Y0200\nG00Z0100X0300\n");
    EXPECT_THAT(r.reports, ElementsAre("Line 3: Unknown coordinate axis ' '",
                                       "Line 4: Unknown coordinate axis 'Z'"));
    ASSERT_EQ(r.job->coords().size(), 2u);
    EXPECT_DOUBLE_EQ(r.at(0).x, 100.0);
    EXPECT_DOUBLE_EQ(r.at(0).y, 200.0);
    EXPECT_DOUBLE_EQ(r.at(1).x, 300.0);
    EXPECT_DOUBLE_EQ(r.at(1).y, 200.0);
}

TEST(NCDrillReader, IgnoresUnknownAndLowercaseLines) {
    // None of these lines makes a record or a report, and the lowercase ones define no units or
    // tool; only the uppercase T1C0.8 defines a tool. m15 leaves the tool up.
    const auto r = ReadDrillText(
        "M48\nmetric,tz\nt1c0.8\nFMAT,2\nDETECT,ON\nT1C0.8\n%\n"
        "G85X0100Y0200\nG02X0100Y0200A01\nG03X0100Y0200\nm15\nt1\nx0100\n%\nM95\nR,H\n");
    EXPECT_THAT(r.reports, IsEmpty());
    EXPECT_EQ(r.job->coords().size(), 0u);
    EXPECT_EQ(r.job->toolCount(), 1);
    EXPECT_FALSE(r.job->toolDown);
    EXPECT_FALSE(r.job->fileMetric);  // "metric,tz" declares nothing: inch, as assumed
}

TEST(NCDrillReader, FollowsTheSectionStates) {
    // "M30" in the header does not end the file; "M48" in the body opens the header again;
    // "M95" closes it like "%"; after "M30" in the body nothing more is read.
    const auto r = ReadDrillText(
        "M48\nMETRIC\nM30\nT1C0.5\nM95\nT1\nX0100\nM48\nT2C0.9\nINCH,LZ\n%\nT2\nX0100\nM30\nT9\n"
        "X0500\n");
    EXPECT_THAT(r.reports, ElementsAre("Line 9: Units change to inch; values in inches are "
                                       "converted to millimetres"));
    EXPECT_EQ(r.job->toolCount(), 2);
    ASSERT_EQ(r.job->coords().size(), 2u);
    EXPECT_EQ(r.at(0).tool->number, 1);
    EXPECT_EQ(r.at(1).tool->number, 2);
    EXPECT_DOUBLE_EQ(r.at(1).x, 25.4);  // inch, leading zeros, 2 integer digits: 1 in
    EXPECT_TRUE(r.job->fileMetric);
}

TEST(NCDrillReader, ConvertsValuesByUnitsZeroModeAndFormat) {
    struct Case {
        const char* header;
        const char* value;
        double expected;
    };
    // Traces: METRIC,LZ "01" is padded to 0100 = 100; INCH alone sets leading zeros, so "5"
    // becomes 50; METRIC,TZ "5" has 3 decimals, giving 0.005. A declared 000.000 with LZ gives
    // 012.345. FILE_FORMAT=2:3 with "0152" gives 01.52. A "-:-" format keeps the default counts,
    // so inch TZ "1500" gives 0.1500. "0200T01" stops at the T.
    const Case cases[] = {
        // Leading zeros kept: the point sits after n characters (4 metric, 2 inch).
        {"METRIC,LZ", "012345", 123.45},
        {"METRIC,LZ", "01", 100.0},
        {"METRIC", "012345", 123.45},
        {"INCH,LZ", "012345", 1.2345},
        {"INCH", "5", 50.0},
        {"INCH", "012345", 1.2345},
        {"METRIC,LZ", "0200T01", 200.0},
        // A written point is literal, whatever the zero mode.
        {"METRIC,TZ", "118.11", 118.11},
        {"METRIC", "-80.01", -80.01},
        {"METRIC,TZ", "120.", 120.0},
        {"INCH,LZ", "1.5", 1.5},
        {"INCH,TZ", ".5", 0.5},
        // A sign is not a digit.
        {"METRIC,LZ", "-012345", -123.45},
        {"METRIC,LZ", "+012345", 123.45},
        {"INCH,TZ", "-012014", -1.2014},
        // Trailing zeros kept: an integer with the point before the last d digits.
        {"METRIC,TZ", "12345", 12.345},
        {"METRIC,TZ", "5", 0.005},
        {"INCH,TZ", "7003", 0.7003},
        {"INCH,TZ", "001600", 0.16},
        // Declared digit counts.
        {"METRIC,LZ,000.000", "012345", 12.345},
        {"METRIC,TZ,000.000", "57150", 57.15},
        {"METRIC,0000.00", "004398", 43.98},
        {";FILE_FORMAT=2:3\nINCH,LZ", "0152", 1.52},
        {"INCH,LZ\n;FILE_FORMAT=2:4", "-003543", -0.3543},
        {";FILE_FORMAT=4:4\nMETRIC,LZ", "002365", 23.65},
        {";FILE_FORMAT=3:3\nMETRIC,TZ,000.000", "+26000", 26.0},
        {";FORMAT={2:4/ absolute / inch / keep zeros}\nINCH,TZ", "021800", 2.18},
        {";FORMAT={3:3/ absolute / metric / suppress leading zeros}\nMETRIC,TZ", "1500", 1.5},
        {";FORMAT={-:-/ absolute / metric / decimal}\nMETRIC,TZ", "1500", 1.5},
        {";FORMAT={-:-/ absolute / inch / decimal}\nINCH,TZ", "1500", 0.15},
        // M71 and M72 set the units and keep the zero mode.
        {"M72", "7003", 0.7003},
        {"INCH,LZ\nM71", "012345", 123.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " / " + c.value);
        // The trace names both header and value, since several cases share either one.
        EXPECT_DOUBLE_EQ(ReadSingleX(c.header, c.value), c.expected);
    }
}

TEST(NCDrillReader, UnitsOptionsSetTheZeroMode) {
    struct Case {
        const char* lines;
        bool metric;
        bool leadingZeros;
    };
    // With no units line the reader assumes inch with trailing zeros. A later units line keeps the
    // earlier zero mode unless it names one. "M71,LZ" switches to metric but leaves the zero mode
    // at trailing zeros.
    const Case cases[] = {
        {"", false, false},
        {"INCH", false, true},
        {"METRIC,LZ", true, true},
        {"INCH,TZ", false, false},
        {"METRIC,LZ\nINCH,000.000", false, true},
        {"METRIC,LZ\nM72", false, true},
        {"INCH,TZ\nM71,LZ", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto r = ReadDrillText(std::string("M48\n") + c.lines + "\n%\n");
        EXPECT_EQ(r.job->fileMetric, c.metric);
        EXPECT_EQ(r.job->leadingZeros, c.leadingZeros);
    }
    // M72 in a file with no header still sets the job to inch.
    EXPECT_FALSE(ReadDrillText("M72\nX0100\n").job->fileMetric);  // also in the body
}

TEST(NCDrillReader, CarriesTheModalCoordinatesFromZero) {
    // The x is 0 before any X is read; each record takes the axes its line omits from the position
    // before it.
    const auto r = ReadDrillText("M48\nMETRIC,LZ\n%\nY0100\nX0200\nY0300\nX0400Y0500\n");
    ASSERT_EQ(r.job->coords().size(), 4u);
    EXPECT_EQ(r.at(0).x, 0.0);
    EXPECT_DOUBLE_EQ(r.at(0).y, 100.0);
    EXPECT_DOUBLE_EQ(r.at(1).x, 200.0);
    EXPECT_DOUBLE_EQ(r.at(1).y, 100.0);
    EXPECT_DOUBLE_EQ(r.at(2).x, 200.0);
    EXPECT_DOUBLE_EQ(r.at(2).y, 300.0);
    // lastX and lastY hold the modal position after the last line.
    EXPECT_DOUBLE_EQ(r.job->lastX, 400.0);
    EXPECT_DOUBLE_EQ(r.job->lastY, 500.0);
}

TEST(NCDrillReader, ReportsValuesThatAreNotFinite) {
    const std::string huge(400, '9');
    // "9.9e999" overflows a double, and 400 nines with 3 decimals is about 1e397, which is beyond
    // the double range, so neither value is finite.
    const auto r = ReadDrillText("M48\nMETRIC,TZ\n%\nX1000Y2000\nX9.9e999Y3000\nY" + huge + "\n");
    EXPECT_THAT(r.reports,
                ElementsAre("Line 4: Bad coordinate value '9.9e999'; the line is left out",
                            "Line 5: Bad coordinate value '" + huge.substr(0, 200) +
                                "... (400 characters)'; the line is left out"));
    // No hole where the file asked for none: the lines are left out, and the modal position
    // stays where the last good line put it.
    ASSERT_EQ(r.job->coords().size(), 1u);
    // "X1000Y2000" with METRIC,TZ reads as 1.000 and 2.000, and the rejected lines leave that
    // position unchanged.
    EXPECT_DOUBLE_EQ(r.job->lastX, 1.0);
    EXPECT_DOUBLE_EQ(r.job->lastY, 2.0);
}

TEST(NCDrillReader, ReportsCoordinatesWithAnExponent) {
    // Drill files never write exponents: "1e5" with leading zeros would read as 1e50.
    struct Case {
        const char* header;
        const char* value;
    };
    const Case cases[] = {
        {"METRIC", "1.0e308"}, {"METRIC,TZ", "1.5E-3"}, {"METRIC,LZ", "1e5"},
        {"INCH,TZ", "-2e+1"},  {"INCH,LZ", ".5e1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = ReadDrillText(std::string("M48\n") + c.header + "\n%\nX1.Y2.\nX" + c.value +
                                     "\nG00X0.Y0.\nG02X" + c.value + "A1.\nR2X" + c.value + "\n");
        const std::string bad =
            std::string("Bad coordinate value '") + c.value + "'; the line is left out";
        EXPECT_THAT(r.reports, ElementsAre("Line 4: " + bad, "Line 6: " + bad, "Line 7: " + bad));
        // The hit, the arc and the repeats are left out.
        ASSERT_EQ(r.job->coords().size(), 2u);
        // The records left are X1.Y2. and G00X0.Y0., so record 1 is at x = 0.
        EXPECT_EQ(r.at(1).x, 0.0);
    }
    // What merely follows a value keeps being ignored.
    const auto t = ReadDrillText("M48\nMETRIC,LZ\n%\nX0100Y0200E\nX1.5E\n");
    // An E after a complete value is ignored: "X0100Y0200E" gives y = 200 and "X1.5E" gives x =
    // 1.5, with no report.
    EXPECT_THAT(t.reports, IsEmpty());
    ASSERT_EQ(t.job->coords().size(), 2u);
    EXPECT_DOUBLE_EQ(t.at(0).y, 200.0);
    EXPECT_DOUBLE_EQ(t.at(1).x, 1.5);
}

// A word that is not a number is no coordinate: neither an empty axis word, nor one with two
// points, nor prose that happens to start with X or Y.
TEST(NCDrillReader, LeavesOutLinesWhoseWordsAreNotNumbers) {
    // The last two lines fail on a later word ("X." after G85, "X-." after G01), and each whole
    // line is still left out.
    const char* const lines[] = {
        "X",        "X.", "X-", "Y+", "X1.2.3Y4.", "X1.Y", "Yours sincerely,", "X1.Y2.G85X.Y3.",
        "G01X-.Y1."};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // R2X1. repeats the hit twice, stepping x by 1 from (5, 6), so the records are (5, 6), (6,
        // 6) and (7, 6); this holds only if the rejected line did not move the position.
        const auto r = ReadDrillText(std::string("M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX5.Y6.\n") + line +
                                     "\nR2X1.\n");
        ASSERT_EQ(r.reports.size(), 1u);
        EXPECT_THAT(r.reports[0], ::testing::EndsWith("; the line is left out"));
        // The hit before it, and its repeats from where it stood.
        ASSERT_EQ(r.job->coords().size(), 3u);
        EXPECT_DOUBLE_EQ(r.at(1).x, 6.0);
        EXPECT_DOUBLE_EQ(r.at(2).y, 6.0);
    }
}

TEST(NCDrillReader, IgnoresDeclaredFormatsWithUnusableDigitCounts) {
    struct Case {
        const char* declaration;
        const char* format;  // as reported
    };
    const Case cases[] = {
        {";FILE_FORMAT=99:99", "99:99"},
        {";FILE_FORMAT=0:0", "0:0"},
        {";FILE_FORMAT=123:4", "123:4"},
        {";FILE_FORMAT=99999999999999999999:4", "99999999999999999999:4"},
        {";FORMAT={0:4/ absolute / metric / suppress trailing zeros}", "0:4"},
        {";FORMAT={10:3/ absolute / metric / suppress trailing zeros}", "10:3"},
        {"METRIC,LZ,0000000000.000", "0000000000.000"},
        {"METRIC,LZ,00.0000000000", "00.0000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        const auto r =
            ReadDrillText(std::string("M48\nMETRIC,LZ\n") + c.declaration + "\n%\nX012345\n");
        EXPECT_THAT(r.reports, ElementsAre(std::string("Line 2: Number format '") + c.format +
                                           "' is not usable (each count must be 1 to 9); it is "
                                           "ignored"));
        EXPECT_FALSE(r.job->format.declared);
        ASSERT_EQ(r.job->coords().size(), 1u);
        // With no declared format, "012345" is read with the default 4 integer digits as 0123.45.
        EXPECT_DOUBLE_EQ(r.at(0).x, 123.45);  // metric, leading zeros: 4 integer digits
    }
    // The largest counts a format may have, and an earlier good declaration that stays.
    const auto nine = ReadDrillText("M48\n;FILE_FORMAT=9:9\nMETRIC,LZ\n%\nX00000000015\n");
    EXPECT_THAT(nine.reports, IsEmpty());
    EXPECT_DOUBLE_EQ(nine.at(0).x, 0.15);
    // The 3:3 declaration stays: the unusable one after it is reported once and ignored, so
    // "012345" reads as 012.345.
    const auto kept = ReadDrillText("M48\n;FILE_FORMAT=3:3\nMETRIC,LZ,00.0000000000\n%\nX012345\n");
    EXPECT_EQ(kept.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(kept.at(0).x, 12.345);
}

TEST(NCDrillReader, KeepsWhatWasReadInTheUnitsItWasReadIn) {
    struct Case {
        const char* name;
        const char* file;
        bool metric;                                     // the job's units
        std::vector<std::pair<double, double>> records;  // in the job's units
        std::vector<double> diameters;                   // of the records' tools
        std::vector<std::string> reports;
    };
    // The job keeps the units it first read in; after a switch, values are converted into them,
    // and only the first switch is reported.
    const std::string toInch =
        "Units change to inch; values in inches are converted to millimetres";
    const std::string toMillimetres =
        "Units change to millimetres; values in millimetres are converted to inches";
    const Case cases[] = {
        {"M72 in a metric body",
         "M48\nMETRIC\nT1C0.8\n%\nT1\nX1.Y2.\nM72\nX1.Y2.\nM72\nY1.\n",
         true,
         {{1, 2}, {25.4, 50.8}, {25.4, 25.4}},
         {0.8, 0.8, 0.8},
         {"Line 6: " + toInch}},
        {"M71 in an inch body, and a tool defined there",
         "M48\nINCH\nT1C0.04\n%\nT1\nX1.Y1.\nM71\nX25.4Y50.8\nT2C0.8\nX0.\n",
         false,
         {{1, 1}, {1, 2}, {0, 2}},
         {0.04, 0.04, 0.8 / 25.4},
         {"Line 6: " + toMillimetres}},
        {"a second header in other units",
         "M48\nMETRIC,LZ\nT1C0.8\n%\nT1\nX0100\nM48\nINCH,LZ\nT2C0.04\n%\nT2\nX0100\nT1\n"
         "Y0100\n",
         true,
         {{100, 0}, {25.4, 0}, {25.4, 25.4}},
         {0.8, 1.016, 0.8},
         {"Line 7: " + toInch}},
        {"changes back and forth, reported once",
         "M48\nMETRIC\n%\nX1.\nM72\nX1.\nM71\nX1.\nM72\nX2.\n",
         true,
         {{1, 0}, {25.4, 0}, {1, 0}, {50.8, 0}},
         {-1, -1, -1, -1},
         {"Line 4: " + toInch}},
        {"the same units again are no change",
         "M48\nINCH,TZ\nT1C0.015\n%\nG90\nM72\nT1\nX16Y2180\nM72\nX16\n",
         false,
         {{0.0016, 0.218}, {0.0016, 0.218}},
         {0.015, 0.015},
         {}},
        {"tools listed before the header's units line take its units",
         "M48\nT1C0.02\nINCH\n%\nT1\nX1.Y1.\n",
         false,
         {{1, 1}},
         {0.02},
         {}},
        {"units declared in the body before anything is read",
         "M48\nT1C.864\n%\nM72\nT1\nX1.\n",
         false,
         {{1, 0}},
         {0.864},
         {}},
        {"repeat steps and arcs are converted too",
         "M48\nMETRIC\n%\nX0.Y0.\nM72\nR2X1.\nG00X0.Y0.\nG02X2.Y0.A1.\n",
         true,
         {{0, 0}, {25.4, 0}, {50.8, 0}, {0, 0}},
         {-1, -1, -1, -1},
         {"Line 4: " + toInch}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ReadDrillText(c.file);
        EXPECT_EQ(r.reports, c.reports);
        EXPECT_EQ(r.job->fileMetric, c.metric);
        ASSERT_GE(r.job->coords().size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_NEAR(r.at(i).x, c.records[i].first, 1e-12) << i;
            EXPECT_NEAR(r.at(i).y, c.records[i].second, 1e-12) << i;
            // A negative expected diameter skips the tool check for that record.
            if (c.diameters[i] >= 0) {
                ASSERT_NE(r.at(i).tool, nullptr);
                EXPECT_NEAR(r.at(i).tool->diameter, c.diameters[i], 1e-12) << i;
            }
        }
    }
    // The arc of 1 in radius is followed in inches, then converted: it reaches 25.4 mm high.
    const auto arc = ReadDrillText("M48\nMETRIC\n%\nG00X0.Y0.\nM72\nG02X2.Y0.A1.\n");
    EXPECT_NEAR(arc.job->maxY, 25.4, 1e-6);
    EXPECT_NEAR(arc.job->maxX, 50.8, 1e-12);
}

TEST(NCDrillReader, ReadsOtherLineEndsAndUnicodeText) {
    // The same small file with every kind of line end and encoding reads the same.
    const std::string lines[] = {"M48", "METRIC,TZ", "T1C0.8", "%", "T1", "X1000Y2000", "M30"};
    auto join = [&lines](const std::string& end) {
        std::string text;
        for (const std::string& line : lines)
            text += line + end;
        return text;
    };
    // Widens each byte to one 16-bit unit after the byte-order mark, which gives correct UTF-16
    // only for ASCII text such as this.
    auto utf16 = [](const std::string& text, bool littleEndian) {
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : text) {
            bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
        }
        return bytes;
    };
    const std::pair<const char*, std::string> files[] = {
        {"CR only", join("\r")},
        {"CR LF", join("\r\n")},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + join("\n")},
        {"UTF-16 little endian", utf16(join("\r\n"), true)},
        {"UTF-16 big endian", utf16(join("\n"), false)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto r = ReadDrillText(bytes);
        EXPECT_THAT(r.reports, IsEmpty());
        ASSERT_EQ(r.job->coords().size(), 1u);
        EXPECT_DOUBLE_EQ(r.at(0).x, 1.0);
        EXPECT_DOUBLE_EQ(r.at(0).y, 2.0);
        EXPECT_EQ(r.at(0).line, 5);
        EXPECT_DOUBLE_EQ(r.at(0).tool->diameter, 0.8);
        EXPECT_EQ(r.job->lineNumber, 7);
    }
}

// scratch must stay declared before dir, because dir binds to scratch.path() and members are set
// up in declaration order.
class NCDrillReaderFile : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path();
    std::string write(const std::string& name, const std::string& bytes) {
        return scratch.write(name, bytes);
    }
};

TEST_F(NCDrillReaderFile, ReadsCrLfFilesWithoutAFinalLineEnd) {
    const std::string path = write("crlf.drl", "M48\r\nINCH,LZ\r\nT1C0.8\r\n%\r\nT1\r\nX01Y02");
    bool opened = false;
    const auto r = ReadDrillFile(path, &opened);
    EXPECT_TRUE(opened);
    EXPECT_THAT(r.reports, IsEmpty());
    ASSERT_EQ(r.job->coords().size(), 1u);
    EXPECT_DOUBLE_EQ(r.at(0).x, 1.0);
    EXPECT_DOUBLE_EQ(r.at(0).y, 2.0);
    EXPECT_EQ(r.at(0).line, 5);
    EXPECT_FALSE(r.job->fileMetric);
}

TEST_F(NCDrillReaderFile, ReadsLinesLongerThanOneBlock) {
    const std::string comment(3 << 20, 'c');
    const std::string path = write("long.drl", "M48\nINCH,LZ\n;" + comment + "\n%\nX01Y02\n");
    const auto r = ReadDrillFile(path);
    ASSERT_EQ(r.job->coords().size(), 1u);
    EXPECT_EQ(r.at(0).line, 4);
}

TEST_F(NCDrillReaderFile, LeavesTheJobAsCreatedWhenTheFileCannotBeOpened) {
    struct Case {
        std::string path;
        const char* error;  // null: the system's own words
    };
    const Case cases[] = {
#ifdef _WIN32
        {(dir / "missing.drl").string(), nullptr},
#else
        {(dir / "missing.drl").string(), "No such file or directory"},
#endif
        {dir.string(), "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bool opened = true;
        const auto r = ReadDrillFile(c.path, &opened);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(r.file);
        if (c.error) {
            EXPECT_EQ(r.file.error, c.error);
        } else {
            EXPECT_FALSE(r.file.error.empty());
        }
        EXPECT_THAT(r.reports, IsEmpty());
        EXPECT_EQ(r.job->coords().size(), 0u);
        // maxX and lineNumber are checked against the values of a job as created, which show that
        // the reader did not touch it.
        EXPECT_EQ(r.job->maxX, 1.0);
        EXPECT_EQ(r.job->lineNumber, 0);
    }
}

TEST_F(NCDrillReaderFile, ReadsUnicodeTextAndCrOnlyLineEndsFromFiles) {
    // A UTF-16 file whose line ends sit across the reader's blocks, and a CR-only one.
    std::string text = "M48\rMETRIC\rT1C0.8\r%\rT1\r";
    for (int i = 0; i < 35000; ++i)
        text += "X1.00000Y2.00000\r";
    std::string utf16 = "\xFF\xFE";
    for (const char c : text)
        utf16 += std::string{c, '\0'};
    for (const std::string& bytes : {text, utf16}) {
        const auto r = ReadDrillFile(write("board.drl", bytes));
        EXPECT_TRUE(r.file);
        EXPECT_THAT(r.reports, IsEmpty());
        ASSERT_EQ(r.job->coords().size(), 35000u);
        EXPECT_EQ(r.job->coords().back()->line, 35004);
        EXPECT_DOUBLE_EQ(r.job->coords().back()->y, 2.0);
    }
}

}  // namespace
}  // namespace holvane
