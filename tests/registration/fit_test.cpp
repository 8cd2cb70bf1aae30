#include "registration/fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// X = s·(cos θ·x − sin θ·y) + tx, Y = s·(sin θ·x + cos θ·y) + ty.
Matrix3 Turned(double degrees, double scale, double tx, double ty) {
    const double a = degrees * std::numbers::pi / 180.0;
    const double c = scale * std::cos(a);
    const double s = scale * std::sin(a);
    return {{{c, -s, tx}, {s, c, ty}, {0, 0, 1}}};
}

void ExpectNearMatrix(const Matrix3& actual, const Matrix3& expected, double tolerance) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("m[" + std::to_string(r) + "][" + std::to_string(c) + "]");
            EXPECT_NEAR(actual[r][c], expected[r][c], tolerance);
        }
    }
}

// Pads of a board about 60 x 40 mm, the first n of them, located through mapping.
std::vector<PadPair> PadsThrough(const Matrix3& mapping, std::size_t n) {
    const Point board[] = {{3.81, 2.54},   {58.42, 5.08},  {55.88, 38.1},  {5.08, 35.56},
                           {30.48, 20.32}, {17.78, 10.16}, {43.18, 30.48}, {12.7, 27.94}};
    std::vector<PadPair> pads;
    for (std::size_t i = 0; i < n; ++i)
        pads.push_back({board[i], MapToMachine(mapping, board[i].x, board[i].y)});
    return pads;
}

TEST(FitBoardToMachine, RecoversAKnownMappingFromOneToEightPads) {
    const Matrix3 turned = Turned(1.5, 1.002, 102.3, 57.9);
    const Matrix3 sheared = {{{1.003, 0.004, -12.5}, {-0.002, 0.997, 40.25}, {0, 0, 1}}};
    struct Case {
        std::size_t pads;
        Matrix3 truth;
        FitModel model;
    };
    const Case cases[] = {
        {1, Turned(0, 1, 102.3, 57.9), FitModel::Shift},
        {2, turned, FitModel::Similarity},
        {3, turned, FitModel::Affine},
        {4, turned, FitModel::Affine},
        {8, turned, FitModel::Affine},
        {3, sheared, FitModel::Affine},
        {8, sheared, FitModel::Affine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pads);
        const std::vector<PadPair> pads = PadsThrough(c.truth, c.pads);
        const BoardFit fit = FitBoardToMachine(pads, {});
        ASSERT_TRUE(fit.matrix);
        EXPECT_EQ(fit.model, c.model);
        EXPECT_TRUE(fit.refusal.empty());
        ExpectNearMatrix(*fit.matrix, c.truth, 1e-9);
        EXPECT_NEAR(RmsResidual(FitResiduals(*fit.matrix, pads)), 0.0, 1e-9);
    }
    // The shape of the turned mapping comes back as it was made.
    const MappingShape shape =
        DescribeMapping(*FitBoardToMachine(PadsThrough(turned, 4), {}).matrix);
    EXPECT_NEAR(shape.rotationDegrees, 1.5, 1e-9);
    EXPECT_NEAR(shape.scaleX, 1.002, 1e-12);
    EXPECT_NEAR(shape.scaleY, 1.002, 1e-12);
    EXPECT_NEAR(shape.skewDegrees, 0.0, 1e-9);
    EXPECT_NEAR(shape.shift.x, 102.3, 1e-9);
    EXPECT_NEAR(shape.shift.y, 57.9, 1e-9);
}

TEST(FitBoardToMachine, ThreePadsGiveSolveAffinesMappingExactly) {
    const std::array<Point, 3> board = {{{3.81, 57.15}, {40.64, 5.08}, {22.86, 30.48}}};
    const std::array<Point, 3> machine = {{{103.2, 41.7}, {140.1, -10.5}, {122.4, 15.0}}};
    std::vector<PadPair> pads;
    for (int i = 0; i < 3; ++i)
        pads.push_back({board[i], machine[i]});
    const auto exact = SolveAffine(board, machine);
    ASSERT_TRUE(exact);
    EXPECT_EQ(FitBoardToMachine(pads, {}).matrix, exact);
    // With a fourth pad that agrees, least squares gives the same mapping within rounding.
    pads.push_back({{10, 10}, MapToMachine(*exact, 10, 10)});
    ExpectNearMatrix(*FitBoardToMachine(pads, {}).matrix, *exact, 1e-9);
}

TEST(FitBoardToMachine, ResidualsAndRmsFollowTheNoise) {
    // A ring of 8 pads about (40, 30). The noise is orthogonal to every affine mapping of the
    // ring (it sums to zero and has no first moments), so the fit is the truth and each pad is
    // off by exactly the noise: 0.02 mm.
    const Matrix3 truth = Turned(-2.0, 0.999, 15.0, -7.5);
    const double noise = 0.02;
    std::vector<PadPair> pads;
    for (const auto& [dx, dy] : {std::pair{-20, -20},
                                 {0, -20},
                                 {20, -20},
                                 {20, 0},
                                 {20, 20},
                                 {0, 20},
                                 {-20, 20},
                                 {-20, 0}}) {
        const Point board{40.0 + dx, 30.0 + dy};
        Point machine = MapToMachine(truth, board.x, board.y);
        machine.x += noise * (dx * dy > 0 ? 1 : dx * dy < 0 ? -1 : 0);
        machine.y += noise * (dx == 0 ? -1 : dy == 0 ? 1 : 0);
        pads.push_back({board, machine});
    }
    const BoardFit fit = FitBoardToMachine(pads, {});
    ASSERT_TRUE(fit.matrix);
    ExpectNearMatrix(*fit.matrix, truth, 1e-12);
    const std::vector<PadResidual> residuals = FitResiduals(*fit.matrix, pads);
    for (const PadResidual& r : residuals)
        EXPECT_NEAR(r.distance, noise, 1e-12);
    EXPECT_NEAR(RmsResidual(residuals), noise, 1e-12);

    // Noise of any shape: uniform in ±0.03 mm on each axis of 16 pads. With 6 of the 32
    // numbers taken by the fit, the RMS distance is about 0.03·√(2/3)·√(26/32) = 0.022 mm.
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> error(-0.03, 0.03);
    pads.clear();
    for (int i = 0; i < 16; ++i) {
        const Point board{2.54 * (i % 4) * 7, 2.54 * (i / 4) * 5};
        const Point exact = MapToMachine(truth, board.x, board.y);
        pads.push_back({board, {exact.x + error(random), exact.y + error(random)}});
    }
    const BoardFit noisy = FitBoardToMachine(pads, {});
    ASSERT_TRUE(noisy.matrix);
    const double rms = RmsResidual(FitResiduals(*noisy.matrix, pads));
    EXPECT_GT(rms, 0.015);
    EXPECT_LT(rms, 0.03);
    EXPECT_NEAR(DescribeMapping(*noisy.matrix).rotationDegrees, -2.0, 0.05);
}

TEST(FitBoardToMachine, RefusesSingularSets) {
    const std::string line =
        "singular matrix: the pads lie nearly on one line; locate a pad away from that line";
    const std::string point =
        "singular matrix: the pads are at one board point; locate a pad away from it";
    struct Case {
        const char* name;
        std::vector<Point> board;
        std::string refusal;  // empty: fitted
    };
    const Case cases[] = {
        {"one board point twice", {{12.7, 7.62}, {12.7, 7.62}}, point},
        {"three at one point", {{5, 5}, {5, 5}, {5, 5}}, line},
        {"a row at 2.54 mm pitch", {{0, 0}, {2.54, 2.54}, {5.08, 5.08}}, line},
        {"four in a row", {{0, 1}, {10, 1}, {20, 1}, {35, 1}}, line},
        {"0.05 off a 100 mm line", {{0, 0}, {100, 0}, {50, 0.05}}, line},
        {"two pads at one point and a third", {{0, 0}, {0, 0}, {30, 20}}, line},
        {"2 mm off a 100 mm line", {{0, 0}, {100, 0}, {50, 2}}, ""},
        {"two pads 0.5 mm apart", {{10, 10}, {10.5, 10}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PadPair> pads;
        for (const Point& p : c.board)
            pads.push_back({p, {p.x + 100, p.y + 50}});
        for (const bool rigid : {false, true}) {
            const BoardFit fit = FitBoardToMachine(pads, {rigid, true, true});
            EXPECT_EQ(fit.refusal, c.refusal);
            EXPECT_EQ(fit.matrix.has_value(), c.refusal.empty());
        }
    }
    EXPECT_FALSE(FitBoardToMachine({}, {}).matrix);
    EXPECT_EQ(FitBoardToMachine({}, {}).model, FitModel::None);
}

TEST(FitBoardToMachine, RefusesMachinePointsThatDoNotSpreadLikeThePads) {
    // Pads of a 60 x 40 mm board, with the machine readouts taken at them.
    struct Case {
        const char* name;
        std::vector<Point> machine;
        bool refused;
    };
    const Case cases[] = {
        {"two at one machine point", {{5, 5}, {5, 5}}, true},
        {"three at one machine point", {{5, 5}, {5, 5}, {5, 5}}, true},
        {"two of three at one machine point", {{5, 5}, {5, 5}, {57, 40}}, true},
        {"readouts of the board in inches", {{0.15, 0.1}, {2.3, 0.2}, {2.2, 1.5}}, true},
        {"readouts of the board 25.4 times too far apart",
         {{96.8, 64.5}, {1483.9, 129}, {1419.4, 967.7}},
         true},
        {"a board printed at 1.5 times its size", {{5.7, 3.8}, {87.6, 7.6}, {83.8, 57.2}}, false},
        {"the true board", {{3.81, 2.54}, {58.42, 5.08}, {55.88, 38.1}}, false},
    };
    const Point board[] = {{3.81, 2.54}, {58.42, 5.08}, {55.88, 38.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PadPair> pads;
        for (std::size_t i = 0; i < c.machine.size(); ++i)
            pads.push_back({board[i], c.machine[i]});
        for (const bool rigid : {false, true}) {
            const BoardFit fit = FitBoardToMachine(pads, {rigid, true, true});
            EXPECT_EQ(!fit.matrix, c.refused);
            if (c.refused) {
                EXPECT_THAT(fit.refusal, ::testing::HasSubstr("locate the pads again"));
            }
        }
    }
}

TEST(FitBoardToMachine, HoldsTheScaleOfTheUnitsWhenRigid) {
    // The drill file's units against the machine's, and the scale a true board has.
    struct Case {
        bool fileMetric, machineMetric;
        double scale;
    };
    const Case cases[] = {
        {true, true, 1.0}, {false, false, 1.0}, {false, true, 25.4}, {true, false, 1.0 / 25.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_DOUBLE_EQ(ExpectedScale(c.fileMetric, c.machineMetric), c.scale);
        // A board that came out 0.2% large, turned by 30 degrees.
        const std::vector<PadPair> pads = PadsThrough(Turned(30, c.scale * 1.002, 5, 6), 2);
        const BoardFit free = FitBoardToMachine(pads, {false, c.fileMetric, c.machineMetric});
        EXPECT_EQ(free.model, FitModel::Similarity);
        EXPECT_NEAR(DescribeMapping(*free.matrix).scaleX, c.scale * 1.002, c.scale * 1e-12);

        const BoardFit rigid = FitBoardToMachine(pads, {true, c.fileMetric, c.machineMetric});
        EXPECT_EQ(rigid.model, FitModel::Rigid);
        const MappingShape shape = DescribeMapping(*rigid.matrix);
        EXPECT_NEAR(shape.scaleX, c.scale, c.scale * 1e-12);
        EXPECT_NEAR(shape.scaleY, c.scale, c.scale * 1e-12);
        EXPECT_NEAR(shape.rotationDegrees, 30, 1e-9);
        // The 0.2% of the 55 mm between the pads is split between them.
        const std::vector<PadResidual> residuals = FitResiduals(*rigid.matrix, pads);
        const double spread = 0.002 * std::hypot(58.42 - 3.81, 5.08 - 2.54) * c.scale;
        EXPECT_NEAR(residuals[0].distance, spread / 2, spread * 1e-6);
        EXPECT_NEAR(residuals[1].distance, spread / 2, spread * 1e-6);

        // One pad: a shift at the same scale.
        const BoardFit one =
            FitBoardToMachine(std::span(pads).first(1), {false, c.fileMetric, c.machineMetric});
        EXPECT_NEAR(DescribeMapping(*one.matrix).scaleX, c.scale, c.scale * 1e-12);
        EXPECT_NEAR(DescribeMapping(*one.matrix).rotationDegrees, 0, 1e-12);
    }
}

TEST(FitResiduals, GiveTheOffsetOnTheDrawing) {
    // A quarter turn at 25.4 machine units per board unit: a pad found 0.254 mm along the
    // machine's X from where the fit puts it is 0.01 board units along the board's −y.
    const Matrix3 m = Turned(90, 25.4, 100, 50);
    std::vector<PadPair> pads = {{{1, 2}, MapToMachine(m, 1, 2)}};
    pads[0].machine.x += 0.254;
    const std::vector<PadResidual> r = FitResiduals(m, pads);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].mapped.x, 100 - 50.8, 1e-12);
    EXPECT_NEAR(r[0].mapped.y, 50 + 25.4, 1e-12);
    EXPECT_NEAR(r[0].machineOffset.x, 0.254, 1e-12);
    EXPECT_NEAR(r[0].machineOffset.y, 0.0, 1e-12);
    EXPECT_NEAR(r[0].boardOffset.x, 0.0, 1e-12);
    EXPECT_NEAR(r[0].boardOffset.y, -0.01, 1e-12);
    EXPECT_NEAR(r[0].distance, 0.254, 1e-12);
}

TEST(FitReport, DescribesTheFitAndWarns) {
    // Corners of a 100 x 50 mm board shifted by (10, 20); the fourth is read 0.1 mm off in X.
    // The fit shares the error out: 0.025 mm at every pad.
    std::vector<PadPair> pads;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {0.0, 50.0}, {100.0, 50.0}})
        pads.push_back({{x, y}, {x + 10, y + 20}});
    pads[3].machine.x += 0.1;
    const FitOptions mm;
    const BoardFit fit = FitBoardToMachine(pads, mm);
    EXPECT_THAT(FitReport(pads, fit, mm, 0.05),
                ElementsAre("Fit to 4 pads (affine): rotation 0.000 deg, scale x 1.0005, y 1, "
                            "skew 0.057 deg, shift X 9.975 mm, Y 20.000 mm",
                            "    pad 1: residual 0.025 mm", "    pad 2: residual 0.025 mm",
                            "    pad 3: residual 0.025 mm", "    pad 4: residual 0.025 mm",
                            "    RMS residual 0.025 mm"));
    const std::vector<std::string> strict = FitReport(pads, fit, mm, 0.02);
    ASSERT_EQ(strict.size(), 10u);
    EXPECT_EQ(strict[6],
              "Warning: pad 1 is 0.025 mm off the fit (tolerance 0.020 mm): relocate or delete it");

    // In inches, a 2% large board, exact from three pads, and mirrored.
    const FitOptions inch{false, false, false};
    const std::vector<PadPair> mirrored = {{{0, 0}, {1, 1}}, {{2, 0}, {3.04, 1}}, {{0, 1}, {1, 0}}};
    EXPECT_THAT(
        FitReport(mirrored, FitBoardToMachine(mirrored, inch), inch, 0.002),
        ElementsAre("Fit to 3 pads (affine): rotation 0.000 deg, scale x 1.02, y -1, skew 0.000 "
                    "deg, shift X 1.0000 in, Y 1.0000 in",
                    "    pad 1: residual 0.0000 in", "    pad 2: residual 0.0000 in",
                    "    pad 3: residual 0.0000 in", "    RMS residual 0.0000 in",
                    "    exact fit, nothing checks it: locate one more pad",
                    "Warning: scale x 1.02 differs from 1 by 2.00%: a board that is not the "
                    "file's board, or units mixed up",
                    "Warning: the fit mirrors the board: Flip the drawing or check the pads"));

    EXPECT_THAT(FitReport({}, {}, mm, 0.05), IsEmpty());
    EXPECT_THAT(FitReport(std::span(pads).first(2),
                          FitBoardToMachine(std::vector<PadPair>{pads[0], pads[0]}, mm), mm, 0.05),
                ElementsAre("singular matrix: the pads are at one board point; locate a pad "
                            "away from it"));
}

TEST(FitReport, FlagsTheOneOutlier) {
    // Eight good pads within 0.005 mm, and the sixth read 0.1 mm off. Least squares shares an
    // error out, most of it to the pad that has it when the others surround it.
    const Matrix3 truth = Turned(0.4, 1.0, 33, 44);
    std::vector<PadPair> pads = PadsThrough(truth, 8);
    const double wobble[8][2] = {{0.004, -0.002},  {-0.003, 0.001}, {0.002, 0.003},
                                 {-0.001, -0.004}, {0.003, 0.002},  {0, 0},
                                 {-0.002, 0.001},  {0.001, -0.003}};
    for (std::size_t i = 0; i < 8; ++i) {
        pads[i].machine.x += wobble[i][0];
        pads[i].machine.y += wobble[i][1];
    }
    pads[5].machine.x += 0.06;
    pads[5].machine.y -= 0.08;
    const FitOptions mm;
    const BoardFit fit = FitBoardToMachine(pads, mm);
    const std::vector<std::string> lines = FitReport(pads, fit, mm, 0.05);
    std::vector<std::string> warnings;
    for (const std::string& line : lines) {
        if (line.starts_with("Warning"))
            warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(warnings[0],
              "Warning: pad 6 is 0.075 mm off the fit (tolerance 0.050 mm): relocate or delete it");
    EXPECT_EQ(lines[9], "    RMS residual 0.030 mm");
    // Without it the rest fit within their wobble.
    pads.erase(pads.begin() + 5);
    EXPECT_LT(RmsResidual(FitResiduals(*FitBoardToMachine(pads, mm).matrix, pads)), 0.005);
}

TEST(FitReport, AcceptsAnInchBoardOnAMillimetreMachine) {
    const Matrix3 truth = Turned(0.75, 25.4, 80, 40);
    std::vector<PadPair> four;
    for (const Point board : {Point{0.15, 0.1}, Point{2.3, 0.2}, Point{2.2, 1.5}, Point{0.2, 1.4}})
        four.push_back({board, MapToMachine(truth, board.x, board.y)});
    const FitOptions mixed{false, false, true};
    const std::vector<std::string> lines =
        FitReport(four, FitBoardToMachine(four, mixed), mixed, 0.05);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "Fit to 4 pads (affine): rotation 0.750 deg, scale x 25.4, y 25.4 mm/in, skew "
              "0.000 deg, shift X 80.000 mm, Y 40.000 mm");
    EXPECT_EQ(lines[5], "    RMS residual 0.000 mm");

    // The same readouts taken for a millimetre board: 25.4 times its size is no fit at all.
    const FitOptions same;
    EXPECT_THAT(FitReport(four, FitBoardToMachine(four, same), same, 0.05),
                ElementsAre("singular matrix: the located pads put the board at 25.4 times its "
                            "size (its units give 1); locate the pads again, moving the machine "
                            "to each, and check that the program's units are the machine's"));
    // A board 1% too large is fitted, with a word about its scale.
    std::vector<PadPair> large = four;
    for (PadPair& pad : large)
        pad.machine = MapToMachine(Turned(0.75, 25.4 * 1.01, 80, 40), pad.board.x, pad.board.y);
    EXPECT_THAT(FitReport(large, FitBoardToMachine(large, mixed), mixed, 0.05),
                ::testing::Contains("Warning: scale x 25.654 differs from 25.4 by 1.00%: a board "
                                    "that is not the file's board, or units mixed up"));
}

}  // namespace
}  // namespace holvane
