#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "job/number_format.h"
#include "job/reader_test_support.h"
#include "job/reading_summary.h"
#include "support/scratch_dir.h"

// Files that do not carry their number format: Allegro's nc_param.txt beside them, the tool
// table in Allegro's comments, a format chosen by the operator, and the guess.

namespace holvane {
namespace {

using test::ReadDrillText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Four holes of 0.8 mm (0.0315 in) on a 30 mm by 20 mm board, as Allegro writes them in inch
// 2:4 with every zero kept: nothing in the file says so.
constexpr const char* kAllegroBody =
    "%\nG90\nT01\nX000000Y000000\nX011811Y000000\nX011811Y007874\nX000000Y007874\nM30\n";

TEST(NumberFormatText, ReadsWhatItWrites) {
    using Zeros = FormatChoice::Zeros;
    const FormatChoice choices[] = {{false, 2, 4, Zeros::Leading},
                                    {true, 3, 3, Zeros::Trailing},
                                    {true, 3, 3, Zeros::Decimal},
                                    {false, 9, 1, Zeros::Trailing}};
    for (const FormatChoice& choice : choices) {
        const std::string text = FormatChoiceText(choice);
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseFormatChoice(text).choice, choice);
    }
    EXPECT_EQ(FormatChoiceText(choices[0]), "in:2:4:lz");
    EXPECT_EQ(FormatChoiceText(choices[2]), "mm:decimal");
    EXPECT_EQ(DescribeFormatChoice(choices[1]), "metric 3:3, trailing zeros");
}

class Sidecar : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    std::string drill(const std::string& text) { return scratch.write("board.drl", text); }
};

TEST_F(Sidecar, GivesTheFormatOfAFileThatDeclaresNone) {
    scratch.write("nc_param.txt",
                  "INTEGER-PLACES         2\r\nDECIMAL-PLACES         4\r\nX-OFFSET 5.0\r\n"
                  "COORDINATES            ABSOLUTE\r\nOUTPUT-UNITS           ENGLISH\r\n"
                  "SUPPRESS-LEAD-ZEROES   NO\r\nSUPPRESS-TRAIL-ZEROES  NO\r\n");
    const auto r = test::ReadDrillFile(drill(std::string(";T01 Holesize 1. = 31.5 Tolerance = "
                                                         "+2.0/-2.0 PLATED MILS Quantity = 4\n") +
                                             kAllegroBody));
    EXPECT_THAT(r.reports, IsEmpty());
    EXPECT_EQ(ReadingLine(*r.job), "    inch, format 2:4, leading zeros (from nc_param.txt)");
    ASSERT_EQ(r.job->holeCount(), 4);
    EXPECT_DOUBLE_EQ(r.at(2).x, 1.1811);  // the offset is not the number format: not used
    EXPECT_DOUBLE_EQ(r.at(2).y, 0.7874);
    EXPECT_DOUBLE_EQ(r.at(0).tool->diameter, 0.0315);
}

TEST_F(Sidecar, IsLeftAsideWhenTheFileDeclaresItsOwnOrItIsUnusable) {
    struct Case {
        const char* what;
        const char* sidecar;  // nullptr: a folder of that name
        const char* file;
        const char* line;
        std::vector<std::string> reports;
    };
    const std::string big(kLargestNcParam + 1, '#');
    const Case cases[] = {
        {"the file's own format",
         "INTEGER-PLACES 3\nDECIMAL-PLACES 5\nOUTPUT-UNITS ENGLISH\n",
         "M48\nMETRIC,TZ,000.000\n%\nX5000Y5000\nX25000Y15000\n",
         "    metric, format 3:3, trailing zeros (declared)",
         {}},
        {"leading zeros left out",
         "INTEGER-PLACES 3\nDECIMAL-PLACES 3\nOUTPUT-UNITS METRIC\n"
         "SUPPRESS-LEAD-ZEROES YES\n",
         "X5000Y5000\nX25000Y15000\n",
         "    metric, format 3:3, trailing zeros (from nc_param.txt)",
         {}},
        {"no units",
         "INTEGER-PLACES 2\nDECIMAL-PLACES 4\n",
         "X2.Y2.\nX12.Y8.\n",
         "    inch, format 2:4, decimal (guessed; also plausible: metric, decimal; choose one with "
         "Number format..., --format)",
         {"nc_param.txt beside the file: it gives no usable INTEGER-PLACES, "
          "DECIMAL-PLACES (1 to 9) and OUTPUT-UNITS; it is not used"}},
        {"too large",
         big.c_str(),
         "X2.Y2.\nX12.Y8.\n",
         "    inch, format 2:4, decimal (guessed; also plausible: metric, decimal; choose one with "
         "Number format..., --format)",
         {"nc_param.txt beside the file: it is larger than 64 KiB; it is not used"}},
        {"a folder",
         nullptr,
         "X2.Y2.\nX12.Y8.\n",
         "    inch, format 2:4, decimal (guessed; also plausible: metric, decimal; choose one with "
         "Number format..., --format)",
         {"nc_param.txt beside the file: it cannot be read: is a directory; it is not "
          "used"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(scratch.path() / "nc_param.txt");
        if (c.sidecar) {
            scratch.write("nc_param.txt", c.sidecar);
        } else {
            std::filesystem::create_directory(scratch.path() / "nc_param.txt");
        }
        const auto r = test::ReadDrillFile(drill(c.file));
        EXPECT_EQ(ReadingLine(*r.job), c.line);
        EXPECT_EQ(r.reports, c.reports);
    }
}

TEST(CommentToolTable, DefinesTheToolsTheFileLeavesOutAndChecksTheirHoles) {
    const auto r = ReadDrillText(
        "M48\nMETRIC,LZ,000.000\nT02C1.5\n"
        ";T01 Holesize 1. = 12.000000 Tolerance = +0.0/-0.0 PLATED MILS Quantity = 2\n"
        ";T02 Holesize 2. = 1.0 Tolerance = +0.0/-0.0 NON_PLATED MM Quantity = 2\n"
        ";T03 Holesize 3. = 0.5 Tolerance = +0.0/-0.0 PLATED MM Quantity = 1\n"
        ";T04 Holesize 4. = wide PLATED MILS Quantity = 1\n%\n"
        "T01\nX010000Y010000\nX020000Y010000\nT02\nX030000Y010000\nT03\nX040000Y010000\nM30\n");
    EXPECT_THAT(r.reports,
                ElementsAre("Line 6: Tool table comment 'T04 Holesize 4. = wide PLATED MILS "
                            "Quantity = 1' is not understood",
                            "Tool 2: the file's tool table comment lists 2 holes, 1 were read"));
    ASSERT_EQ(r.job->toolCount(), 3);
    EXPECT_DOUBLE_EQ(r.job->findTool(1)->diameter, 0.3048);  // 12 mils in millimetres
    EXPECT_DOUBLE_EQ(r.job->findTool(2)->diameter, 1.5);     // the file's own definition
    EXPECT_DOUBLE_EQ(r.job->findTool(3)->diameter, 0.5);
    EXPECT_EQ(r.at(3).tool, r.job->findTool(3));
}

TEST(FormatOverride, WinsOverEverythingTheFileDeclares) {
    struct Case {
        const char* choice;
        double x;
        const char* line;
    };
    const Case cases[] = {
        {"in:2:4:lz", 1.2345, "    inch, format 2:4, leading zeros (override)"},
        {"in:3:3:tz", 12.345, "    inch, format 3:3, trailing zeros (override)"},
        {"mm:decimal", 12345.0, "    metric, format 3:3, decimal (override)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        NCJob job;
        std::vector<std::string> reports;
        NCDrillReader reader([&](std::string_view line) { reports.emplace_back(line); });
        reader.setFormatOverride(ParseFormatChoice(c.choice).choice);
        reader.readText(job,
                        "M48\n;FILE_FORMAT=4:4\nMETRIC,TZ,0000.0000\nT1C0.8\n%\nT1\n"
                        "X012345Y2.5\nM72\nX012345\n");
        EXPECT_THAT(reports, IsEmpty());
        ASSERT_EQ(job.holeCount(), 2);
        EXPECT_DOUBLE_EQ(job.coords()[0]->x, c.x);
        EXPECT_DOUBLE_EQ(job.coords()[1]->x, c.x);           // M72 changes nothing
        EXPECT_DOUBLE_EQ(job.coords()[0]->y, 2.5);           // a written point stays literal
        EXPECT_DOUBLE_EQ(job.tools().at(1)->diameter, 0.8);  // in the override's units
        EXPECT_EQ(ReadingLine(job), c.line);
    }
}

// Rows of holes 2.54 mm (0.1 in) apart, drilled 0.8 mm: a small board with a connector.
std::string Rows(const char* header, const std::vector<std::string>& xs,
                 const std::vector<std::string>& ys, const char* tool = "T1C0.0315") {
    std::string text = std::string(header) + tool + "\n";
    if (text.find("M48") != std::string::npos)
        text += "%\n";
    text += "T1\n";
    for (const std::string& y : ys) {
        for (const std::string& x : xs)
            text += "X" + x + "Y" + y + "\n";
    }
    return text;
}

TEST(FormatGuess, KeepsThePlausibleReadingAndNamesTheOthers) {
    struct Case {
        const char* what;
        std::string file;
        double x;  // the last hole's
        const char* line;
    };
    const Case cases[] = {
        // Leading zeros kept, trailing ones left out, no header (old PADS): inch 2:4 with
        // leading zeros, not the trailing-zero reading the file's silence would suggest.
        {"no header, leading zeros kept",
         Rows("", {"01", "011", "012", "013", "014", "015"}, {"01", "0125"}), 1.5,
         "    inch, format 2:4, leading zeros (guessed; also plausible: metric 3:3, leading "
         "zeros; metric 4:2, leading zeros; choose one with Number format..., --format)"},
        // METRIC alone would put four digits before the point: a board of metres.
        {"METRIC alone, a board of 400 mm",
         Rows("M48\nMETRIC\n", {"-200000", "-197460", "197460", "200000"}, {"010000", "012540"},
              "T1C0.8"),
         200.0, "    metric, format 3:3, leading zeros (guessed)"},
        // 2:4 puts the holes into each other: the file writes mils (old gEDA).
        {"INCH,TZ in mils",
         Rows("M48\nINCH,TZ\n", {"1000", "1100", "1200", "1300", "1400", "5000"}, {"1000", "1300"},
              "T1C0.035"),
         5.0, "    inch, format 2:3, trailing zeros (guessed)"},
        // One hole says nothing: the usual format stays.
        {"a single hole", "X012345Y012345\n", 1.2345,
         "    inch, format 2:4, trailing zeros (assumed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = ReadDrillText(c.file);
        EXPECT_THAT(r.reports, IsEmpty());
        ASSERT_FALSE(r.job->coords().empty());
        EXPECT_DOUBLE_EQ(r.job->coords().back()->x, c.x);
        EXPECT_EQ(ReadingLine(*r.job), c.line);
    }
}

TEST(FormatGuess, ReportsOnlyWhatTheKeptReadingSaid) {
    // The first reading, with trailing zeros, reports the unknown tool too; the file is read
    // again with leading zeros, and only that reading's reports are said.
    const auto r = ReadDrillText(
        Rows("", {"01", "011", "012", "013", "014", "015"}, {"01", "0125"}) + "T7\nX02Y02\n");
    EXPECT_THAT(
        r.reports,
        ElementsAre("Line 14: Unknown tool '7'; the holes after it stay with tool 1 (0.0315 in)"));
    EXPECT_THAT(ReadingLine(*r.job), HasSubstr("leading zeros (guessed"));
}

}  // namespace
}  // namespace holvane
