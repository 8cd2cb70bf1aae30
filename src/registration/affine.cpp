/*
 * Solves the board-to-machine affine mapping from three pad pairs. It first rejects a pad triangle
 * with too little area, then builds a 6×6 linear system with one row per machine coordinate of
 * each pad and solves it by Gauss-Jordan elimination. The six unknowns become the first two rows
 * of the Matrix3. MapToMachine then applies such a matrix to a board point, and IsIdentity tests a
 * matrix against kIdentityMatrix exactly.
 */
#include "registration/affine.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace holvane {
namespace {

// Pads on one line at a pitch that a double cannot hold exactly (2.54 mm) leave a tiny pivot
// instead of an exact zero; the solve would then succeed with huge coefficients and send the
// machine far off the board. The triangle of the three pads must enclose a real area.
bool SpansThePlane(const std::array<Point, 3>& p) {
    const double ax = p[1].x - p[0].x;
    const double ay = p[1].y - p[0].y;
    const double bx = p[2].x - p[0].x;
    const double by = p[2].y - p[0].y;
    const double cx = p[2].x - p[1].x;
    const double cy = p[2].y - p[1].y;
    // The test is free of scale, since moving the pads k times further apart multiplies both sides
    // by k². For example, pads (0,0), (10,0) and (20,1e-8) give doubledArea 1e-7 against 1e-9·400
    // = 4e-7, so they are refused.
    const double doubledArea = std::fabs(ax * by - bx * ay);
    const double longestSquared =
        std::max({ax * ax + ay * ay, bx * bx + by * by, cx * cx + cy * cy});
    return doubledArea > 1e-9 * longestSquared;
}

}  // namespace

bool GaussJordanSolve(double (&a)[6][6], double (&b)[6]) {
    constexpr int n = 6;
    // Counts how often each column has been chosen as a pivot. A column chosen twice returns false
    // at the check inside the search.
    int pivotCount[n] = {};
    int pivotRow[n] = {};
    int pivotColumn[n] = {};
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        int row = 0;
        int col = 0;
        for (int j = 0; j < n; ++j) {
            if (pivotCount[j] == 1)
                continue;
            for (int k = 0; k < n; ++k) {
                if (pivotCount[k] == 0) {
                    // Because of >= with big starting at 0, an all-zero candidate is still chosen,
                    // and the exact-zero check below then catches it.
                    if (std::fabs(a[j][k]) >= big) {
                        big = std::fabs(a[j][k]);
                        row = j;
                        col = k;
                    }
                } else if (pivotCount[k] > 1) {
                    return false;
                }
            }
        }
        ++pivotCount[col];
        // Moves the pivot onto the diagonal at (col, col). pivotRow and pivotColumn record the
        // swap so that the inverse's columns can be put back in order at the end.
        if (row != col) {
            for (int l = 0; l < n; ++l)
                std::swap(a[row][l], a[col][l]);
            std::swap(b[row], b[col]);
        }
        pivotRow[i] = row;
        pivotColumn[i] = col;
        if (a[col][col] == 0.0)
            return false;
        const double inverse = 1.0 / a[col][col];
        // Setting the pivot to 1 before scaling the row makes that slot hold the inverse's entry,
        // so a is inverted in place.
        a[col][col] = 1.0;
        for (int l = 0; l < n; ++l)
            a[col][l] *= inverse;
        b[col] *= inverse;
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            // The factor is read before a[r][col] is cleared. The subtraction then leaves the
            // inverse's column col in that slot.
            const double factor = a[r][col];
            a[r][col] = 0.0;
            for (int l = 0; l < n; ++l)
                a[r][l] -= a[col][l] * factor;
            b[r] -= b[col] * factor;
        }
    }
    // Undoes the column swaps in reverse order, which fixes the inverse only. b already lies in
    // the order of the unknowns.
    for (int l = n - 1; l >= 0; --l) {
        if (pivotRow[l] != pivotColumn[l]) {
            for (int k = 0; k < n; ++k)
                std::swap(a[k][pivotRow[l]], a[k][pivotColumn[l]]);
        }
    }
    return true;
}

std::optional<Matrix3> SolveAffine(const std::array<Point, 3>& board,
                                   const std::array<Point, 3>& machine) {
    if (!SpansThePlane(board))
        return std::nullopt;
    double a[6][6] = {};
    double b[6] = {};
    // Unknowns 0–2 are row 0 of the mapping and 3–5 are row 1. Row 2i is pad i's X equation, which
    // is zero in columns 3–5, and row 2i+1 is its Y equation.
    for (int i = 0; i < 3; ++i) {
        double* xRow = a[2 * i];
        double* yRow = a[2 * i + 1];
        xRow[0] = board[i].x;
        xRow[1] = board[i].y;
        xRow[2] = 1.0;
        yRow[3] = board[i].x;
        yRow[4] = board[i].y;
        yRow[5] = 1.0;
        b[2 * i] = machine[i].x;
        b[2 * i + 1] = machine[i].y;
    }
    if (!GaussJordanSolve(a, b))
        return std::nullopt;
    return Matrix3{{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}, {0.0, 0.0, 1.0}}};
}

Point MapToMachine(const Matrix3& m, double x, double y) {
    return {(m[0][0] * x + m[0][1] * y) + m[0][2], (m[1][0] * x + m[1][1] * y) + m[1][2]};
}

bool IsIdentity(const Matrix3& matrix) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The comparison is exact, so a solved mapping with rounding noise is not the
            // identity.
            if (matrix[r][c] != kIdentityMatrix[r][c])
                return false;
        }
    }
    return true;
}

}  // namespace holvane
