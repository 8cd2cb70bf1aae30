#pragma once

#include <array>
#include <optional>

namespace holvane {

// A point on the board (job units, y up) or on the machine (controller units).
struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

// The board-to-machine mapping, row by row: X = m[0][0]·x + m[0][1]·y + m[0][2],
// Y = m[1][0]·x + m[1][1]·y + m[1][2]. Row 2 is (0, 0, 1) after a solve.
using Matrix3 = std::array<std::array<double, 3>, 3>;

inline constexpr Matrix3 kIdentityMatrix = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};

// How board points reach the machine.
struct MachineMapping {
    Matrix3 matrix = kIdentityMatrix;
    // True when matrix was solved from located pads or given by the operator. It then takes
    // board points straight to the machine's readout units, which the program's units must
    // match, so mapped points are used as they are. Without it, board points are converted from
    // the job's units to the program's.
    bool registered = false;
};

// The error text of a solve that has no answer.
inline constexpr const char* kSingularMatrix = "singular matrix";

// Solves the board-to-machine mapping from three located pads. Returns no value when the pads
// do not span the plane ("singular matrix"), also when they lie on one line within rounding;
// the caller keeps its previous mapping.
std::optional<Matrix3> SolveAffine(const std::array<Point, 3>& board,
                                   const std::array<Point, 3>& machine);

// Gauss-Jordan elimination with full pivoting, in place. On success b holds the solution and
// a the inverse of the matrix it held; returns false ("singular matrix") when a pivot is exactly
// zero, leaving a and b partly reduced.
bool GaussJordanSolve(double (&a)[6][6], double (&b)[6]);

// Maps a board point to the machine through matrix (row 2 is not used).
Point MapToMachine(const Matrix3& matrix, double x, double y);

// True only when all nine values equal the identity's exactly (-0.0 counts as 0.0).
bool IsIdentity(const Matrix3& matrix);

}  // namespace holvane
