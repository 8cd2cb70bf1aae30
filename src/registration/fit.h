#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "registration/affine.h"

namespace holvane {

// One located pad as the fit sees it.
struct PadPair {
    Point board;    // the pad on the drawing, job units, as the drawing lies
    Point machine;  // the machine's readout over the pad, machine units
};

// What a set of located pads can tell about the board on the machine.
enum class FitModel {
    None,        // no pads: no mapping
    Shift,       // one pad: the board lies square to the machine and is only moved
    Similarity,  // two pads: turned, scaled alike along x and y, moved
    Rigid,       // two pads with the scale held at ExpectedScale: turned and moved
    Affine,      // three or more pads, least squares: x and y scaled apart, skewed
};

// What the fit needs besides the pads.
struct FitOptions {
    bool rigid = false;         // two pads give FitModel::Rigid instead of Similarity
    bool fileMetric = true;     // the drill file's units (board points)
    bool machineMetric = true;  // the machine's readout units, which are the program's
    bool operator==(const FitOptions&) const = default;
};

// Machine units per board unit for a board drawn to scale: 1 when the units agree, 25.4 for an
// inch board on a millimetre machine, 1/25.4 the other way round.
double ExpectedScale(bool fileMetric, bool machineMetric);

// A mapping fitted to pads, or why the pads give none.
struct BoardFit {
    std::optional<Matrix3> matrix;  // none without pads or for a singular set
    FitModel model = FitModel::None;
    std::string refusal;  // for a singular set: "singular matrix", why, and what to do
};

// The most pads the fit takes; also the most the window lets the operator locate.
inline constexpr std::size_t kMaxFitPads = 16;

// Fits the board-to-machine mapping to pads: one gives a shift at the expected scale, two a
// similarity (or a rigid turn and shift with options.rigid), three or more the least-squares
// affine mapping, which for exactly three is SolveAffine's. Refuses a singular set: two pads at
// one board point, or three or more nearly on one line (their spread across the line under
// 1/1000 of their spread along it).
BoardFit FitBoardToMachine(std::span<const PadPair> pads, const FitOptions& options);

// A mapping taken apart into the quantities an operator checks.
struct MappingShape {
    double rotationDegrees = 0.0;  // turn of the board's x axis on the machine, counter-clockwise
    double scaleX = 1.0;           // machine length of one board unit along the board's x axis
    double scaleY = 1.0;           // the same across it; negative when the mapping mirrors
    double skewDegrees = 0.0;      // how far the mapped y axis leans from square to the x axis
    Point shift;                   // machine point of the board origin
};

// The shape of matrix, whose linear part must not be singular.
MappingShape DescribeMapping(const Matrix3& matrix);

// How far one located pad is from where a mapping puts it.
struct PadResidual {
    Point mapped;           // the pad's board point through the mapping, machine units
    Point machineOffset;    // located minus mapped, machine units
    Point boardOffset;      // the same offset on the drawing, board units: from the pad towards
                            // the point that maps to where the machine found it
    double distance = 0.0;  // length of machineOffset, machine units
};

// The residual of each pad under matrix, in the order of pads.
std::vector<PadResidual> FitResiduals(const Matrix3& matrix, std::span<const PadPair> pads);

// The root mean square of the residuals' distances; 0 for none.
double RmsResidual(const std::vector<PadResidual>& residuals);

// The relative difference of a fitted scale from ExpectedScale above which the fit is reported.
inline constexpr double kScaleTolerance = 0.005;

// The log lines describing fit of pads: the mapping's shape, each pad's residual (numbered from
// 1 in the order of pads) and their RMS in machine units, then a warning for each pad further
// than tolerance (machine units) from where the fit puts it, for a scale more than
// kScaleTolerance off ExpectedScale, and for a mapping that mirrors the board. A fit without a
// matrix gives its refusal, or nothing without pads.
std::vector<std::string> FitReport(std::span<const PadPair> pads, const BoardFit& fit,
                                   const FitOptions& options, double tolerance);

}  // namespace holvane
