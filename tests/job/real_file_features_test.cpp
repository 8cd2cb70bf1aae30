/*
 * Tests of the drill reader on inputs beyond plain hits: G85 slots, G02/G03 arcs in route mode,
 * tools defined in the body, R repeats and M17, plus the summary functions ReadingLine,
 * BoardSizeWarning and NoRecordsWarning. Each test builds drill text, reads it through
 * ReadDrillText, which gathers the reader's report lines, and then inspects the job's records by
 * index. CheckArc measures how closely a run of arc records follows the circle it should lie on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "job/arc.h"
#include "job/reader_test_support.h"
#include "job/reading_summary.h"

// What real files need beyond the plain format: slots, arcs, tools defined in the body,
// repeats, M17, and saying how the numbers were read.

namespace holvane {
namespace {

using test::ReadDrillText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RealFileFeatures, ReadsAG85SlotAsTwoRoutePoints) {
    const auto r = ReadDrillText(
        "M48\nMETRIC\nT1C1.0\n%\nT1\nX1.0Y2.0G85X3.0Y2.0\nX5.0Y5.0\nX3.692Y-6.0883G85X3.6683\n");
    EXPECT_THAT(r.reports, IsEmpty());
    // Two records for each slot and one for the hit between them, so the second slot is records 3
    // and 4.
    ASSERT_EQ(r.job->coords().size(), 5u);
    EXPECT_TRUE(r.isRoute(0));
    EXPECT_FALSE(r.toolDown(0));
    EXPECT_EQ(r.at(0).x, 1.0);
    EXPECT_TRUE(r.isRoute(1));
    EXPECT_TRUE(r.toolDown(1));
    EXPECT_EQ(r.at(1).x, 3.0);
    EXPECT_EQ(r.at(1).y, 2.0);
    EXPECT_EQ(r.at(1).tool->number, 1);
    EXPECT_FALSE(r.isRoute(2));     // still in drill mode
    EXPECT_EQ(r.at(4).y, -6.0883);  // the end keeps the start's Y
    // After a slot the reader is back in drill mode with the tool raised, so the slot does not
    // open a routed path.
    EXPECT_FALSE(r.job->toolDown);
    EXPECT_TRUE(r.job->drillMode);
}

// The largest distance of the arc points from a circle, and the largest chord error.
struct ArcCheck {
    // Largest gap between any point's distance from the centre and the radius.
    double radiusError = 0.0;
    // Largest amount by which a chord's midpoint falls inside the circle; a midpoint outside it
    // gives a negative value and never raises this.
    double chordError = 0.0;
};
// The first chord runs from start to the first point and each later chord from one point to the
// next. For each chord the midpoint's shortfall from the radius is its sag.
ArcCheck CheckArc(ArcPoint start, const std::vector<const NCCoord*>& points, ArcPoint centre,
                  double radius) {
    ArcCheck check;
    ArcPoint previous = start;
    for (const NCCoord* p : points) {
        check.radiusError = std::max(
            check.radiusError, std::fabs(std::hypot(p->x - centre.x, p->y - centre.y) - radius));
        const double midX = (previous.x + p->x) / 2;
        const double midY = (previous.y + p->y) / 2;
        check.chordError =
            std::max(check.chordError, radius - std::hypot(midX - centre.x, midY - centre.y));
        previous = {p->x, p->y};
    }
    return check;
}

// Every case runs from (0,0) to (10,10) with radius 10. For G02 with I10 J0 the centre is start
// plus (10,0); going clockwise from angle 180° to 90° gives the upper-left quarter, so y never
// drops below 0 and x never passes 10. G03 goes the other way through 270° and 0°, reaching y =
// -10 and x = 20.
TEST(RealFileFeatures, FollowsArcsInRouteMode) {
    struct Case {
        const char* arc;
        ArcPoint centre;
        double minY;  // lowest point reached
        double maxX;
    };
    const Case cases[] = {
        {"G02X10.Y10.I10.J0.", {10, 0}, 0, 10},    // clockwise quarter by centre offsets
        {"G03X10.Y10.I10.J0.", {10, 0}, -10, 20},  // the other way round: three quarters
        {"G03X10.Y10.A10.", {0, 10}, 0, 10},       // short arc by radius
        {"G03X10.Y10.A-10.", {10, 0}, -10, 20},    // long arc by a negative radius
        {"G02X10.Y10.A10.", {10, 0}, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arc);
        // G00 sets a tool-up start, M15 lowers the tool, M16 raises it, and the G01 after it adds
        // one more record.
        const auto r = ReadDrillText(std::string("M48\nMETRIC\n%\nG00X0.Y0.\nM15\n") + c.arc +
                                     "\nM16\nG01X20.Y20.\n");
        EXPECT_THAT(r.reports, IsEmpty());
        // The arc's records are everything except the G00 start and the closing G01.
        std::vector<const NCCoord*> arc(r.job->coords().begin() + 1, r.job->coords().end() - 1);
        ASSERT_GT(arc.size(), 10u);
        const ArcCheck check = CheckArc({0, 0}, arc, c.centre, 10.0);
        EXPECT_LT(check.radiusError, 1e-9);
        EXPECT_LE(check.chordError, NCDrillReader::kArcTolerance);
        EXPECT_EQ(arc.back()->x, 10.0);
        EXPECT_EQ(arc.back()->y, 10.0);
        // The start point is not in the list, so both extremes begin from its (0,0).
        double minY = 0.0, maxX = 0.0;  // from the start point
        for (const NCCoord* p : arc) {
            EXPECT_TRUE(IsRoute(*p) && static_cast<const NCRoute*>(p)->toolDown);
            minY = std::min(minY, p->y);
            maxX = std::max(maxX, p->x);
        }
        EXPECT_NEAR(minY, c.minY, 0.01);
        EXPECT_NEAR(maxX, c.maxX, 0.01);
        EXPECT_FALSE(static_cast<const NCRoute*>(r.job->coords().back())->toolDown);
        EXPECT_EQ(r.job->lastX, 20.0);
    }
}

TEST(RealFileFeatures, ArcsAreIgnoredInDrillModeAndKeepInchTolerance) {
    // Without a G00 the reader is still in drill mode, and the arc adds no record at all.
    EXPECT_TRUE(ReadDrillText("M48\nMETRIC\n%\nG02X10.Y10.I10.J0.\n").job->coords().empty());

    // In an inch file the chord sag must stay within kArcTolerance divided by 25.4, in the file's
    // own units.
    const auto inch = ReadDrillText("M48\nINCH\n%\nG00X0.Y0.\nG02X1.Y1.I1.J0.\n");
    std::vector<const NCCoord*> arc(inch.job->coords().begin() + 1, inch.job->coords().end());
    EXPECT_LE(CheckArc({0, 0}, arc, {1, 0}, 1.0).chordError, NCDrillReader::kArcTolerance / 25.4);

    // A full circle by its centre; a degenerate arc is a straight step.
    const auto circle = ReadDrillText("M48\nMETRIC\n%\nG00X0.Y0.\nG03X0.Y0.I5.J0.\n");
    EXPECT_GT(circle.job->coords().size(), 50u);
    EXPECT_NEAR(circle.job->maxX, 10.0, 1e-9);
    const auto flat = ReadDrillText("M48\nMETRIC\n%\nG00X0.Y0.\nG02X4.Y0.A0\n");
    ASSERT_EQ(flat.job->coords().size(), 2u);
    EXPECT_EQ(flat.at(1).x, 4.0);
}

// Example: radius 0.0005 cut as a single quarter chord sags 0.0005 (1 - cos 45°), about 0.00015,
// so one record is enough.
TEST(RealFileFeatures, CutsArcsIntoAsFewChordsAsTheToleranceAllows) {
    // A quarter of a circle of radius r in chords of angle a strays r (1 - cos(a / 2)).
    struct Case {
        const char* units;
        double radius;  // in the file's units
        std::size_t points;
    };
    const Case cases[] = {
        {"METRIC", 0.3965, 12},  // a rounded slot end of a real file
        {"METRIC", 10.0, 56},
        {"METRIC", 0.0005, 1},  // within the tolerance of its chord
        {"INCH", 1.0, 89},
    };
    for (const Case& c : cases) {
        // A written point: not read by the implied format.
        const std::string r = FormatFixed(c.radius, 6);
        SCOPED_TRACE(std::string(c.units) + " " + r);
        const auto read = ReadDrillText(std::string("M48\n") + c.units + "\n%\nG00X0.Y0.\nG02X" +
                                        r + "Y" + r + "I" + r + "J0.\n");
        // Inch is picked by the units string's first letter.
        const double tolerance = NCDrillReader::kArcTolerance / (c.units[0] == 'I' ? 25.4 : 1.0);
        std::vector<const NCCoord*> arc(read.job->coords().begin() + 1, read.job->coords().end());
        // Each chord ends at one record, so the record count equals the chord count.
        EXPECT_EQ(arc.size(), c.points);
        const ArcCheck check = CheckArc({0, 0}, arc, {c.radius, 0}, c.radius);
        EXPECT_LE(check.chordError, tolerance);
        // One chord fewer would stray too far.
        const double fewer = 3.141592653589793 / 2 / static_cast<double>(c.points - 1);
        // With a single chord there is no smaller count to try, and points - 1 would be zero.
        if (c.points > 1) {
            EXPECT_GT(c.radius * (1 - std::cos(fewer / 2)), tolerance);
        }
    }
}

TEST(RealFileFeatures, M17EndsAPathLikeM16) {
    // There is no header here. After M17 the next point is still a route record but with the tool
    // raised.
    const auto r = ReadDrillText("G00X0.Y0.\nM15\nG01X1.Y0.\nM17\nX2.Y0.\n");
    ASSERT_EQ(r.job->coords().size(), 3u);
    EXPECT_TRUE(r.toolDown(1));
    EXPECT_FALSE(r.toolDown(2));
}

TEST(RealFileFeatures, DefinesToolsWhereTheBodySelectsThem) {
    // T1C.015 given twice reuses one tool. T1C.020 changes tool 1's diameter for later holes only:
    // the first hole keeps 0.015 and the count stays at two. With no units declared, the report
    // gives tool 2's size in inches.
    const auto r = ReadDrillText(
        "%\nT1C.015F095S3\nX1.Y1.\nT2C0.9\nX2.Y2.\nT1C.015F095S3\nX3.Y3.\nT1C.020\nX4.Y4.\nT2\n"
        "X5.Y5.\nT3\n");
    EXPECT_THAT(
        r.reports,
        ElementsAre("Line 11: Unknown tool '3'; the holes after it stay with tool 2 (0.9 in)"));
    EXPECT_EQ(r.job->toolCount(), 2);
    EXPECT_DOUBLE_EQ(r.at(0).tool->diameter, 0.015);
    EXPECT_EQ(r.at(2).tool, r.at(0).tool);  // the same definition again is the same tool
    EXPECT_DOUBLE_EQ(r.at(3).tool->diameter, 0.020);
    EXPECT_EQ(r.at(4).tool->number, 2);
}

TEST(RealFileFeatures, RepeatsTheLastHitByASteps) {
    // With INCH,TZ, X10000 reads as 1.0 and 1000 as 0.1. R3X1000 adds three hits 0.1 apart in X
    // starting from (1,1). R2Y-1000 then steps down twice from (1.3,1.0), and R2X-500Y500 steps
    // diagonally back to (1.2,0.9). Every repeat takes the current tool.
    const auto r = ReadDrillText(
        "M48\nINCH,TZ\nT01C0.050\n%\nT01\nX10000Y10000\nR3X1000\nR2Y-1000\nR2X-500Y500\n");
    std::vector<std::pair<double, double>> points;
    for (const NCCoord* c : r.job->coords())
        points.emplace_back(c->x, c->y);
    const std::vector<std::pair<double, double>> expected = {{1.0, 1.0},   {1.1, 1.0}, {1.2, 1.0},
                                                             {1.3, 1.0},   {1.3, 0.9}, {1.3, 0.8},
                                                             {1.25, 0.85}, {1.2, 0.9}};
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].first, expected[i].first, 1e-12) << i;
        EXPECT_NEAR(points[i].second, expected[i].second, 1e-12) << i;
        EXPECT_EQ(r.at(i).tool->number, 1);
    }
    // lastX follows the last repeated hit, not the R line's own step.
    EXPECT_NEAR(r.job->lastX, 1.2, 1e-12);

    // Too large a count is reported and no repeat is added, so only the first hit remains.
    const auto huge = ReadDrillText("X1000Y1000\nR99999999X1\n");
    EXPECT_THAT(huge.reports, ElementsAre("Line 1: Repeat count 99999999 is too large"));
    EXPECT_EQ(huge.job->coords().size(), 1u);
}

// Units and zeros alone leave the format "assumed"; a FILE_FORMAT line or a 000.000 pattern makes
// it "declared". Decimal numbers count as declared only under a units header, and with no header
// inch is assumed.
TEST(ReadingSummary, SaysHowTheNumbersWereRead) {
    struct Case {
        const char* file;
        const char* line;
    };
    const Case cases[] = {
        {"M48\n;FILE_FORMAT=2:4\nINCH,TZ\n%\nX10000\n",
         "    inch, format 2:4, trailing zeros (declared)"},
        {"M48\nINCH,TZ\n%\nX10000\n", "    inch, format 2:4, trailing zeros (assumed)"},
        {"M48\nM72\n%\nX10000\n", "    inch, format 2:4, trailing zeros (assumed)"},
        {"M48\nMETRIC,LZ\n%\nX012345\n", "    metric, format 4:2, leading zeros (assumed)"},
        {"M48\nMETRIC,LZ,000.000\n%\nX012345\n",
         "    metric, format 3:3, leading zeros (declared)"},
        {"M48\nMETRIC\n%\nX1.5Y2.\n", "    metric, format 4:2, decimal (declared)"},
        {"X012345Y1000\n", "    inch, format 2:4, trailing zeros (assumed)"},
        {"X1.5Y2.\n", "    inch, format 2:4, decimal (assumed)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadingLine(*ReadDrillText(c.file).job), c.line) << c.file;
    }
}

// Both too large (1200 mm, 41 in) and too small (0.05 mm with three records) are flagged, while
// two close records or no records at all give nothing.
TEST(ReadingSummary, WarnsAboutAnImplausibleBoardSize) {
    struct Case {
        const char* file;
        std::string warning;  // empty: none
    };
    const std::string check =
        " looks wrong: check the drill file's number format, or set it "
        "(Number format..., --format)";
    const Case cases[] = {
        {"M48\nMETRIC\n%\nX0.Y0.\nX100.Y80.\n", ""},
        {"M48\nMETRIC\n%\nX0.Y0.\nX1200.Y80.\n", "    Board size 1200 mm x 80 mm" + check},
        {"M48\nINCH\n%\nX0.Y0.\nX3.Y41.\n", "    Board size 3 in x 41 in" + check},
        {"M48\nMETRIC\n%\nX0.Y0.\nX0.05Y0.01\nX0.02Y0.\n",
         "    Board size 0.05 mm x 0.01 mm" + check},
        {"M48\nMETRIC\n%\nX0.Y0.\nX0.05Y0.01\n", ""},  // two records may sit close
        {"M48\nMETRIC\n%\n", ""},
    };
    for (const Case& c : cases) {
        const auto warning = BoardSizeWarning(*ReadDrillText(c.file).job);
        // value_or maps "no warning" to the empty string that the cases use for none.
        EXPECT_EQ(warning.value_or(""), c.warning) << c.file;
    }
}

TEST(ReadingSummary, SaysWhenAFileHoldsNoRecords) {
    struct Case {
        const char* what;
        std::string bytes;
        bool empty;
    };
    using namespace std::string_literals;
    // UTF-16 text has a NUL between characters, so no record is read from it; a header ending in
    // M30 before any hit is empty too. Both a drill hit and a lone G00 route point count as
    // records.
    const Case cases[] = {
        {"prose", "Dear operator,\nplease drill the usual holes.\n", true},
        {"UTF-16 without a mark", "M\0004\0008\0\n\0X\0001\0.\0\n\0"s, true},
        {"nothing", "", true},
        {"a header and no body", "M48\nMETRIC\nT1C0.8\n%\nM30\n", true},
        {"a hit", "X1.Y1.\n", false},
        {"a routed path", "G00X1.Y1.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto warning = NoRecordsWarning(*ReadDrillText(c.bytes).job, "board 1.drl");
        if (c.empty) {
            EXPECT_EQ(warning, "No drill hits or routes found in 'board 1.drl'");
        } else {
            EXPECT_EQ(warning, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace holvane
