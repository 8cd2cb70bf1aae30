/*
 * Tests the three-point registration. SolveAffine takes three board points and the machine
 * positions measured for them, and returns the affine Matrix3 mapping one onto the other, or
 * nothing when the board points do not span the plane. GaussJordanSolve solves a 6x6 system in
 * place, leaving the inverse in the matrix and the solution in the right-hand side. MapToMachine
 * applies a matrix to a point, and IsIdentity compares exactly.
 */
#include "registration/affine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace holvane {
namespace {

// The top two rows are compared within the tolerance. The bottom row must be exactly 0 0 1, so a
// solved matrix always carries an exact affine bottom row.
void ExpectNearMatrix(const Matrix3& actual, const Matrix3& expected, double tolerance) {
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("m[" + std::to_string(r) + "][" + std::to_string(c) + "]");
            EXPECT_NEAR(actual[r][c], expected[r][c], tolerance);
        }
    }
    EXPECT_EQ(actual[2][0], 0.0);
    EXPECT_EQ(actual[2][1], 0.0);
    EXPECT_EQ(actual[2][2], 1.0);
}

// Solving from board to Mapped(m, board) should give m back.
std::array<Point, 3> Mapped(const Matrix3& m, const std::array<Point, 3>& board) {
    std::array<Point, 3> machine;
    for (int i = 0; i < 3; ++i)
        machine[i] = MapToMachine(m, board[i].x, board[i].y);
    return machine;
}

TEST(SolveAffine, RecoversKnownMappings) {
    struct Case {
        const char* name;
        Matrix3 mapping;
    };
    const Case cases[] = {
        {"identity", kIdentityMatrix},
        {"shift", {{{1, 0, 10}, {0, 1, 20}, {0, 0, 1}}}},
        {"quarter turn", {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}},
        {"mirror", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"scale", {{{2, 0, 0}, {0, 3, 0}, {0, 0, 1}}}},
        {"shear and shift", {{{1, 0.25, -4.5}, {0.1, 1, 7.25}, {0, 0, 1}}}},
        {"small turn on a machine",
         {{{0.99984769, -0.01745241, 102.3}, {0.01745241, 0.99984769, 57.9}, {0, 0, 1}}}},
    };
    const std::array<Point, 3> unit = {{{0, 0}, {1, 0}, {0, 1}}};
    // A millimetre-scale pad triangle as well as the unit one, so conditioning at board scale is
    // checked too.
    const std::array<Point, 3> pads = {{{2.54, 10.16}, {48.26, 12.7}, {25.4, 38.1}}};
    for (const Case& c : cases) {
        for (const auto& board : {unit, pads}) {
            SCOPED_TRACE(c.name);
            const auto solved = SolveAffine(board, Mapped(c.mapping, board));
            ASSERT_TRUE(solved);
            ExpectNearMatrix(*solved, c.mapping, 1e-9);
        }
    }
    // The worked case: (0,0), (1,0), (0,1) to (10,20), (11,20), (10,21).
    const auto shift = SolveAffine(unit, {{{10, 20}, {11, 20}, {10, 21}}});
    ASSERT_TRUE(shift);
    // The translation column is the image of (0,0), namely (10,20). The other two columns are the
    // images of (1,0) and (0,1) less that, namely (1,0) and (0,1).
    ExpectNearMatrix(*shift, {{{1, 0, 10}, {0, 1, 20}, {0, 0, 1}}}, 1e-12);
}

TEST(SolveAffine, MapsEachPadBackToItsMachinePosition) {
    const std::array<Point, 3> board = {{{3.81, 57.15}, {40.64, 5.08}, {22.86, 30.48}}};
    const std::array<Point, 3> machine = {{{103.2, 41.7}, {140.1, -10.5}, {122.4, 15.0}}};
    const auto solved = SolveAffine(board, machine);
    ASSERT_TRUE(solved);
    for (int i = 0; i < 3; ++i) {
        const Point p = MapToMachine(*solved, board[i].x, board[i].y);
        EXPECT_NEAR(p.x, machine[i].x, 1e-9);
        EXPECT_NEAR(p.y, machine[i].y, 1e-9);
    }
}

// next_permutation from the sorted order {0,1,2} walks all six pairings.
TEST(SolveAffine, OrderOfThePairsDoesNotMatter) {
    std::array<int, 3> order = {0, 1, 2};
    const std::array<Point, 3> board = {{{1.5, 2.5}, {30, 4}, {12, 40}}};
    const std::array<Point, 3> machine = {{{11, -3}, {41.2, 0.5}, {20, 36}}};
    const auto reference = SolveAffine(board, machine);
    ASSERT_TRUE(reference);
    do {
        std::array<Point, 3> b, m;
        for (int i = 0; i < 3; ++i) {
            b[i] = board[order[i]];
            m[i] = machine[order[i]];
        }
        const auto solved = SolveAffine(b, m);
        ASSERT_TRUE(solved);
        ExpectNearMatrix(*solved, *reference, 1e-9);
    } while (std::next_permutation(order.begin(), order.end()));
}

// Every board is a line or a repeated point except the last, which sits 1e-8 above a base of 100,
// giving an area of 5e-7. The accepted triangle's height of 0.01 gives an area of 0.5.
TEST(SolveAffine, RefusesPadsThatDoNotSpanThePlane) {
    const std::array<Point, 3> machine = {{{0, 0}, {1, 0}, {0, 1}}};
    const std::array<std::array<Point, 3>, 6> boards = {{
        {{{5, 0}, {5, 1}, {5, 7}}},                  // same x
        {{{0, 2}, {3, 2}, {9, 2}}},                  // same y
        {{{1, 1}, {1, 1}, {4, 7}}},                  // two identical
        {{{0, 0}, {2.54, 2.54}, {5.08, 5.08}}},      // a diagonal row at 2.54 mm pitch
        {{{0.1, 0.3}, {2.64, 1.57}, {5.18, 2.84}}},  // a sloped row at 2.54 mm pitch
        {{{0, 0}, {100, 0}, {50, 1e-8}}},            // flatter than rounding can tell
    }};
    for (const auto& board : boards) {
        SCOPED_TRACE(board[1].x);
        EXPECT_FALSE(SolveAffine(board, machine));
    }
    // A small but real triangle is solved.
    EXPECT_TRUE(SolveAffine({{{0, 0}, {100, 0}, {50, 0.01}}}, machine));
}

TEST(SolveAffine, NearlyCollinearPadsFoolTheExactPivotTest) {
    // The reason for the area test: elimination alone accepts a tiny pivot here.
    const std::array<Point, 3> board = {{{0.1, 0.3}, {2.64, 1.57}, {5.18, 2.84}}};
    // The unknowns are x' = a·x + b·y + c and y' = d·x + e·y + f. Row 2i holds point i's x
    // equation and row 2i+1 its y equation, with targets (0,0), (1,0) and (0,1).
    double a[6][6] = {};
    double b[6] = {0, 0, 1, 0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        a[2 * i][0] = a[2 * i + 1][3] = board[i].x;
        a[2 * i][1] = a[2 * i + 1][4] = board[i].y;
        a[2 * i][2] = a[2 * i + 1][5] = 1.0;
    }
    // The board points step by (2.54,1.27), so they are collinear in exact arithmetic but not
    // after rounding. If elimination does not refuse them, the coefficients come out above 1e6;
    // refusing is also accepted.
    if (GaussJordanSolve(a, b)) {
        EXPECT_GT(std::fabs(b[0]) + std::fabs(b[1]), 1e6);
    }
}

TEST(GaussJordanSolve, LeavesTheInverseAndTheSolution) {
    const double original[6][6] = {{4, 1, 0, 2, 0, 1}, {1, 5, 1, 0, 2, 0}, {0, 1, 6, 1, 0, 3},
                                   {2, 0, 1, 7, 1, 0}, {0, 2, 0, 1, 8, 1}, {1, 0, 3, 0, 1, 9}};
    const double x[6] = {1, -2, 3, -4, 5, -6};
    double a[6][6];
    double b[6] = {};
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) {
            a[r][c] = original[r][c];
            // b is built as original times x, so the solve must return x.
            b[r] += original[r][c] * x[c];
        }
    }
    // a is overwritten, so the products below check that it now holds original's inverse.
    ASSERT_TRUE(GaussJordanSolve(a, b));
    for (int r = 0; r < 6; ++r) {
        EXPECT_NEAR(b[r], x[r], 1e-12);
        for (int c = 0; c < 6; ++c) {
            double product = 0;
            for (int k = 0; k < 6; ++k)
                product += original[r][k] * a[k][c];
            EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 1e-12);
        }
    }
    double zero[6][6] = {};
    double rhs[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(GaussJordanSolve(zero, rhs));
}

TEST(MapToMachine, IdentityKeepsThePoint) {
    const Point p = MapToMachine(kIdentityMatrix, 1.5, -2.25);
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, -2.25);
}

TEST(IsIdentity, IsExact) {
    EXPECT_TRUE(IsIdentity(kIdentityMatrix));
    // Negative zero compares equal to zero, so these still count as identity.
    Matrix3 negativeZeros = {{{1, -0.0, -0.0}, {-0.0, 1, -0.0}, {-0.0, -0.0, 1}}};
    EXPECT_TRUE(IsIdentity(negativeZeros));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Matrix3 m = kIdentityMatrix;
            // Each entry moves up by one representable step, from 0 or from 1, and that alone must
            // fail.
            m[r][c] = std::nextafter(m[r][c], 2.0);
            EXPECT_FALSE(IsIdentity(m)) << r << "," << c;
        }
    }
    const auto solved =
        SolveAffine({{{0.3, 0.7}, {1.9, 0.2}, {0.4, 2.1}}}, {{{0.3, 0.7}, {1.9, 0.2}, {0.4, 2.1}}});
    ASSERT_TRUE(solved);
    // Checked within 1e-12 rather than with IsIdentity, which needs exact entries.
    ExpectNearMatrix(*solved, kIdentityMatrix, 1e-12);
}

}  // namespace
}  // namespace holvane
