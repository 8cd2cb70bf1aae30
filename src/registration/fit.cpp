#include "registration/fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/number_text.h"

namespace holvane {
namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// Pads this much closer together than their distance from the origin are one board point to
// the arithmetic.
constexpr double kCoincident = 1e-9;

// Three or more pads whose spread across their best line is under this fraction of their
// spread along it leave the skew to the readouts' errors: a 0.01 mm error on a 100 mm board
// would skew the mapping by a tenth of a degree or more.
constexpr double kNearlyOnOneLine = 1e-3;

// A fit that maps the board more than this many times larger or smaller than its units give
// does not come from this board's pads: the machine did not move between them, or the units
// are mixed up.
constexpr double kScaleLimit = 2.0;

const std::string kOnOneLine = std::string(kSingularMatrix) +
                               ": the pads lie nearly on one line; locate a pad away from that "
                               "line";
const std::string kOnOnePoint =
    std::string(kSingularMatrix) + ": the pads are at one board point; locate a pad away from it";

// The pads' centroids and their sums of products about them.
struct Moments {
    Point board;                            // mean board point
    Point machine;                          // mean machine point
    double sxx = 0, sxy = 0, syy = 0;       // board spread: sums of u.x², u.x·u.y, u.y²
    double xX = 0, yX = 0, xY = 0, yY = 0;  // sums of u.x·v.X, u.y·v.X, u.x·v.Y, u.y·v.Y
    double vv = 0;                          // machine spread: sum of |v|²
    double extent = 0;  // largest board coordinate, for telling rounding from a real spread
};

Moments MomentsOf(std::span<const PadPair> pads) {
    Moments m;
    const double n = static_cast<double>(pads.size());
    for (const PadPair& p : pads) {
        m.board.x += p.board.x / n;
        m.board.y += p.board.y / n;
        m.machine.x += p.machine.x / n;
        m.machine.y += p.machine.y / n;
        m.extent = std::max({m.extent, std::fabs(p.board.x), std::fabs(p.board.y)});
    }
    for (const PadPair& p : pads) {
        const double ux = p.board.x - m.board.x;
        const double uy = p.board.y - m.board.y;
        const double vx = p.machine.x - m.machine.x;
        const double vy = p.machine.y - m.machine.y;
        m.sxx += ux * ux;
        m.sxy += ux * uy;
        m.syy += uy * uy;
        m.xX += ux * vx;
        m.yX += uy * vx;
        m.xY += ux * vy;
        m.yY += uy * vy;
        m.vv += vx * vx + vy * vy;
    }
    return m;
}

// The mapping with linear part (a b; c d) that takes the board centroid to the machine one.
Matrix3 Through(const Moments& m, double a, double b, double c, double d) {
    return {{{a, b, m.machine.x - (a * m.board.x + b * m.board.y)},
             {c, d, m.machine.y - (c * m.board.x + d * m.board.y)},
             {0.0, 0.0, 1.0}}};
}

bool AtOnePoint(const Moments& m, std::size_t count) {
    const double meanSquare = (m.sxx + m.syy) / static_cast<double>(count);
    return !(std::sqrt(meanSquare) > kCoincident * m.extent);
}

BoardFit FitSimilarity(std::span<const PadPair> pads, const FitOptions& options) {
    const Moments m = MomentsOf(pads);
    BoardFit fit;
    fit.model = options.rigid ? FitModel::Rigid : FitModel::Similarity;
    if (AtOnePoint(m, pads.size())) {
        fit.refusal = kOnOnePoint;
        return fit;
    }
    // For v = s·R(θ)·u: Σ u·v = s·cos θ·Σ|u|² and Σ u×v = s·sin θ·Σ|u|².
    const double dot = m.xX + m.yY;
    const double cross = m.xY - m.yX;
    double cosine = 0.0;
    double sine = 0.0;
    if (options.rigid) {
        const double angle = std::atan2(cross, dot);
        const double scale = ExpectedScale(options.fileMetric, options.machineMetric);
        cosine = scale * std::cos(angle);
        sine = scale * std::sin(angle);
    } else {
        const double spread = m.sxx + m.syy;
        cosine = dot / spread;
        sine = cross / spread;
    }
    fit.matrix = Through(m, cosine, -sine, sine, cosine);
    return fit;
}

BoardFit FitAffine(std::span<const PadPair> pads) {
    const Moments m = MomentsOf(pads);
    BoardFit fit;
    fit.model = FitModel::Affine;
    // The eigenvalues of the board spread are the squared spreads along and across the pads'
    // best line.
    const double half = 0.5 * (m.sxx + m.syy);
    const double along = half + std::hypot(0.5 * (m.sxx - m.syy), m.sxy);
    const double determinant = m.sxx * m.syy - m.sxy * m.sxy;
    if (AtOnePoint(m, pads.size()) || !(along > 0.0) ||
        !(determinant / along > kNearlyOnOneLine * kNearlyOnOneLine * along)) {
        fit.refusal = kOnOneLine;
        return fit;
    }
    if (pads.size() == 3) {
        // Three pads fix the mapping exactly: the same solve as ever, to the last bit.
        fit.matrix = SolveAffine({pads[0].board, pads[1].board, pads[2].board},
                                 {pads[0].machine, pads[1].machine, pads[2].machine});
        if (!fit.matrix)
            fit.refusal = kOnOneLine;
        return fit;
    }
    // Least squares about the centroids through an orthonormal basis of the board offsets
    // (Gram-Schmidt on their x and y columns) rather than the normal equations, whose rounding
    // grows with the square of how thin the pads' triangle is.
    const std::size_t n = pads.size();
    std::vector<double> q1(n), q2(n);
    double r11 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        q1[i] = pads[i].board.x - m.board.x;
        r11 += q1[i] * q1[i];
    }
    r11 = std::sqrt(r11);
    double r12 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        q1[i] /= r11;
        r12 += q1[i] * (pads[i].board.y - m.board.y);
    }
    double r22 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        q2[i] = (pads[i].board.y - m.board.y) - r12 * q1[i];
        r22 += q2[i] * q2[i];
    }
    r22 = std::sqrt(r22);
    for (double& value : q2)
        value /= r22;
    // The row (a b) of the machine coordinate that column holds.
    auto row = [&](auto coordinate) {
        double t1 = 0.0;
        double t2 = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            t1 += q1[i] * coordinate(pads[i]);
            t2 += q2[i] * coordinate(pads[i]);
        }
        const double b = t2 / r22;
        return std::pair{(t1 - r12 * b) / r11, b};
    };
    const auto [a, b] = row([&](const PadPair& p) { return p.machine.x - m.machine.x; });
    const auto [c, d] = row([&](const PadPair& p) { return p.machine.y - m.machine.y; });
    fit.matrix = Through(m, a, b, c, d);
    return fit;
}

// value with decimals places; a value that rounds to zero shows no sign.
std::string Fixed(double value, int decimals) {
    std::string text = FormatFixed(value, decimals);
    if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string Length(double value, bool metric) {
    return Fixed(value, metric ? 3 : 4) + (metric ? " mm" : " in");
}

std::string Degrees(double value) {
    return Fixed(value, 3) + " deg";
}

std::string Ratio(double value) {
    return FormatGeneral(value, 6);
}

std::string PadsCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " pad" : " pads");
}

const char* ModelName(FitModel model) {
    switch (model) {
        case FitModel::Shift:
            return "shift only";
        case FitModel::Similarity:
            return "rotation and scale";
        case FitModel::Rigid:
            return "rigid";
        case FitModel::Affine:
            return "affine";
        case FitModel::None:
            break;
    }
    return "none";
}

}  // namespace

double ExpectedScale(bool fileMetric, bool machineMetric) {
    if (fileMetric == machineMetric)
        return 1.0;
    return machineMetric ? 25.4 : 1.0 / 25.4;
}

BoardFit FitBoardToMachine(std::span<const PadPair> pads, const FitOptions& options) {
    if (pads.empty())
        return {};
    if (pads.size() == 1) {
        const double s = ExpectedScale(options.fileMetric, options.machineMetric);
        const PadPair& p = pads.front();
        return {Matrix3{{{s, 0.0, p.machine.x - s * p.board.x},
                         {0.0, s, p.machine.y - s * p.board.y},
                         {0.0, 0.0, 1.0}}},
                FitModel::Shift,
                {}};
    }
    BoardFit fit = pads.size() == 2 ? FitSimilarity(pads, options) : FitAffine(pads);
    if (!fit.matrix)
        return fit;
    const MappingShape shape = DescribeMapping(*fit.matrix);
    const double expected = ExpectedScale(options.fileMetric, options.machineMetric);
    auto plausible = [expected](double scale) {
        const double ratio = std::fabs(scale) / expected;
        return ratio >= 1.0 / kScaleLimit && ratio <= kScaleLimit;
    };
    // The spread of the readouts about their centre against the pads' (a rigid fit holds its
    // scale whatever the readouts are).
    const Moments m = MomentsOf(pads);
    const double spread = std::sqrt(m.vv / (m.sxx + m.syy));
    if (!plausible(shape.scaleX) || !plausible(shape.scaleY) || !plausible(spread)) {
        const double size = !plausible(spread)         ? spread
                            : !plausible(shape.scaleX) ? std::fabs(shape.scaleX)
                                                       : std::fabs(shape.scaleY);
        fit.matrix.reset();
        fit.refusal = std::string(kSingularMatrix) + ": the located pads put the board at " +
                      Ratio(size) + " times its size (its units give " + Ratio(expected) + ")" +
                      "; locate the pads again, moving the machine to each, and check that the "
                      "program's units are the machine's";
    }
    return fit;
}

MappingShape DescribeMapping(const Matrix3& m) {
    const double a = m[0][0], b = m[0][1], c = m[1][0], d = m[1][1];
    MappingShape shape;
    shape.scaleX = std::hypot(a, c);
    const double angle = std::atan2(c, a);
    shape.rotationDegrees = angle * kDegreesPerRadian;
    // The mapped y axis in the frame of the mapped x axis: along it the shear, across it scaleY.
    const double along = std::cos(angle) * b + std::sin(angle) * d;
    shape.scaleY = (a * d - b * c) / shape.scaleX;
    shape.skewDegrees = std::atan(along / shape.scaleY) * kDegreesPerRadian;
    shape.shift = {m[0][2], m[1][2]};
    return shape;
}

std::vector<PadResidual> FitResiduals(const Matrix3& m, std::span<const PadPair> pads) {
    const double determinant = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    std::vector<PadResidual> residuals;
    residuals.reserve(pads.size());
    for (const PadPair& p : pads) {
        PadResidual r;
        r.mapped = MapToMachine(m, p.board.x, p.board.y);
        r.machineOffset = {p.machine.x - r.mapped.x, p.machine.y - r.mapped.y};
        r.distance = std::hypot(r.machineOffset.x, r.machineOffset.y);
        if (determinant != 0.0) {
            r.boardOffset = {
                (m[1][1] * r.machineOffset.x - m[0][1] * r.machineOffset.y) / determinant,
                (m[0][0] * r.machineOffset.y - m[1][0] * r.machineOffset.x) / determinant};
        }
        residuals.push_back(r);
    }
    return residuals;
}

double RmsResidual(const std::vector<PadResidual>& residuals) {
    if (residuals.empty())
        return 0.0;
    double sum = 0.0;
    for (const PadResidual& r : residuals)
        sum += r.distance * r.distance;
    return std::sqrt(sum / static_cast<double>(residuals.size()));
}

std::vector<std::string> FitReport(std::span<const PadPair> pads, const BoardFit& fit,
                                   const FitOptions& options, double tolerance) {
    if (!fit.matrix) {
        if (fit.refusal.empty())
            return {};
        return {fit.refusal};
    }
    const bool metric = options.machineMetric;
    const MappingShape shape = DescribeMapping(*fit.matrix);
    const double expected = ExpectedScale(options.fileMetric, options.machineMetric);
    const std::string scaleUnit =
        options.fileMetric == options.machineMetric ? "" : (metric ? " mm/in" : " in/mm");
    std::vector<std::string> lines;
    lines.push_back("Fit to " + PadsCount(pads.size()) + " (" + ModelName(fit.model) +
                    "): rotation " + Degrees(shape.rotationDegrees) + ", scale x " +
                    Ratio(shape.scaleX) + ", y " + Ratio(shape.scaleY) + scaleUnit + ", skew " +
                    Degrees(shape.skewDegrees) + ", shift X " + Length(shape.shift.x, metric) +
                    ", Y " + Length(shape.shift.y, metric));
    const std::vector<PadResidual> residuals = FitResiduals(*fit.matrix, pads);
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        lines.push_back("    pad " + std::to_string(i + 1) + ": residual " +
                        Length(residuals[i].distance, metric));
    }
    lines.push_back("    RMS residual " + Length(RmsResidual(residuals), metric));
    const bool exact = fit.model == FitModel::Shift || fit.model == FitModel::Similarity ||
                       (fit.model == FitModel::Affine && pads.size() == 3);
    if (exact)
        lines.push_back("    exact fit, nothing checks it: locate one more pad");
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        if (residuals[i].distance > tolerance) {
            lines.push_back("Warning: pad " + std::to_string(i + 1) + " is " +
                            Length(residuals[i].distance, metric) + " off the fit (tolerance " +
                            Length(tolerance, metric) + "): relocate or delete it");
        }
    }
    auto checkScale = [&](const char* axis, double scale) {
        const double off = std::fabs(scale) / expected - 1.0;
        if (std::fabs(off) > kScaleTolerance) {
            lines.push_back(std::string("Warning: scale ") + axis + " " + Ratio(std::fabs(scale)) +
                            " differs from " + Ratio(expected) + " by " +
                            Fixed(100.0 * std::fabs(off), 2) +
                            "%: a board that is not the file's board, or units mixed up");
        }
    };
    checkScale("x", shape.scaleX);
    checkScale("y", shape.scaleY);
    if (shape.scaleY < 0.0)
        lines.push_back("Warning: the fit mirrors the board: Flip the drawing or check the pads");
    return lines;
}

}  // namespace holvane
