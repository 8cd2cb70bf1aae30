/*
 * Writes programs in grbl's dialect: a modal header line, spindle start with a spin-up dwell, tool
 * changes as a spindle stop and an M0 pause, drilling cycles written out as plain G00, G01 and G4
 * lines, and an M5 M2 end. The shared builder calls these appenders in that order and passes each
 * hole's formatted coordinates, feed and retract line in a GrblHole. CheckGrblSettings runs before
 * building and refuses spindle, dwell, init-string or peck settings that these appenders could not
 * write within grbl's limits.
 */
#include "gcode/grbl_dialect.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"

namespace holvane {
namespace {

constexpr std::string_view kModalMetric = "G17 G21 G40 G54 G90 G94";
constexpr std::string_view kModalInch = "G17 G20 G40 G54 G90 G94";
// The fixed part of the header comment ("( GCode for PCB Drilling of file '' )").
constexpr std::size_t kHeaderCommentText = 37;
constexpr std::string_view kToolPause = "M0 (T%s %s)";
constexpr std::string_view kSpindleOn = "M3 S%s";
constexpr std::string_view kDwell = "G4 P%s";
constexpr std::string_view kRapidXY = "G00 X%s Y%s";
constexpr std::string_view kRapidZ = "G00 Z%s";
constexpr std::string_view kFeedZ = "G01 Z%s F%s";

// How far above the last peck's bottom G83 comes back down at speed, and how far G73 backs off
// to break the chip: LinuxCNC's 0.010 inch.
constexpr double kPeckClearanceMm = 0.254;
constexpr double kPeckClearanceInch = 0.01;

// A number as short as it can be written with at most four decimals: "12000", "0.5".
std::string ShortNumber(double value) {
    // Trailing zeros and then a bare point are cut: 12000 gives "12000.0000", then "12000.", then
    // "12000"; a tiny negative gives "-0.0000", then "-0", which is returned as "0".
    std::string text = FormatFixed(value, 4);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

// The number of the P or Q word of a canned cycle's extra text (" Q0.5"); 0 without one.
double CycleValue(const CannedCycle& cycle) {
    double value = 0.0;
    // Skips the blank and the P or Q letter, so " Q0.5" parses "0.5".
    if (cycle.extra.size() > 2)
        ParseWholeDecimal(std::string_view(cycle.extra).substr(2), value);
    return value;
}

// The depths of the pecks from the R plane down by peck each time, the last exactly at depth.
std::vector<double> PeckDepths(double retract, double depth, double peck) {
    std::vector<double> depths;
    // Scaled to the depth so that rounding in retract - peck * k does not add a sliver-thin extra
    // peck. With retract 2, depth -1.5 and peck 0.5 this gives 1.5, 1, 0.5, 0, -0.5, -1, -1.5.
    const double tolerance = 1e-9 * std::max(1.0, std::fabs(depth));
    // At most kMaxPecksPerHole - 1 intermediate depths plus the final one, so a list never exceeds
    // kMaxPecksPerHole.
    for (int k = 1; k < kMaxPecksPerHole; ++k) {
        const double z = retract - peck * k;
        if (z <= depth + tolerance)
            break;
        depths.push_back(z);
    }
    depths.push_back(depth);
    return depths;
}

}  // namespace

std::optional<GCodeDialect> ParseGCodeDialect(std::string_view name) {
    if (name == "linuxcnc" || name == "mach")
        return GCodeDialect::LinuxCnc;
    if (name == "grbl")
        return GCodeDialect::Grbl;
    return std::nullopt;
}

TravelMetric TravelOfDialect(GCodeDialect dialect) {
    return dialect == GCodeDialect::Grbl ? TravelMetric::Chebyshev : TravelMetric::Euclidean;
}

GCodeDialect DialectOfBackend(std::string_view backend) {
    return backend == "grbl" ? GCodeDialect::Grbl : GCodeDialect::LinuxCnc;
}

std::string BeginGrblProgram(bool metric) {
    std::string program(metric ? kModalMetric : kModalInch);
    program += '\n';
    return program;
}

std::size_t GrblCommentPathLength() {
    // Leaves room for the fixed header comment text, so the header line stays within a grbl line.
    return kGrblMaxLine - kHeaderCommentText;
}

std::optional<std::string> CheckGrblSettings(const AppConfig& settings) {
    const double speed = settings.spindleSpeed;
    if (!std::isfinite(speed) || speed < 0.0 || speed > kLargestProgramNumber)
        return std::string("The spindle speed must be 0 (not controlled) or a speed up to ") +
               FormatGeneral(kLargestProgramNumber, 7);
    const double dwell = settings.spinUpDwell;
    if (!std::isfinite(dwell) || dwell < 0.0 || dwell > kLargestProgramNumber)
        return std::string("The spin-up dwell must be 0 or more seconds, up to ") +
               FormatGeneral(kLargestProgramNumber, 7);
    const std::string& init = settings.initString;
    // Walks the string line by line at LF. The bound includes size so the last line, even an empty
    // one, is checked, and a CR before LF is not counted.
    for (std::size_t start = 0; start <= init.size();) {
        const std::size_t end = std::min(init.find('\n', start), init.size());
        std::size_t length = end - start;
        if (length > 0 && init[end - 1] == '\r')
            --length;
        if (length > kGrblMaxLine)
            return "A line of the init string is longer than the " + std::to_string(kGrblMaxLine) +
                   " characters grbl takes";
        start = end + 1;
    }
    if (settings.cannedDrill) {
        const std::optional<CannedCycle> cycle = ParseCannedCycle(settings.cannedCode);
        if (cycle && (cycle->code == "G83" || cycle->code == "G73")) {
            // With retract 2, depth -1.5 and peck 0.5 this gives 7 pecks. ParseCannedCycle only
            // accepts a peck above 0. Refusing here means PeckDepths never has to cut a hole's
            // list short.
            const double pecks =
                (RetractHeight(settings) - settings.drillDepth) / CycleValue(*cycle);
            if (pecks > kMaxPecksPerHole)
                return "The canned cycle '" + settings.cannedCode + "' gives more than " +
                       std::to_string(kMaxPecksPerHole) + " pecks a hole";
        }
    }
    return std::nullopt;
}

void AppendGrblSpindleStart(std::string& program, const AppConfig& settings) {
    // Written this way it also skips NaN; a speed of 0 means the spindle is not controlled, so
    // neither M3 nor the dwell is written.
    if (!(settings.spindleSpeed > 0.0))
        return;
    AppendLine(program, kSpindleOn, {ShortNumber(settings.spindleSpeed)});
    AppendLine(program, kDwell, {ShortNumber(settings.spinUpDwell)});
}

void AppendGrblToolChange(std::string& program, std::string_view retractLine, int number,
                          std::string_view toolComment, const AppConfig& settings) {
    // The spindle stops before the tool rises and the pause, and is started again afterwards
    // because M5 turned it off.
    program += "M5\n";
    program += retractLine;
    AppendLine(program, kToolPause, {std::to_string(number), toolComment});
    AppendGrblSpindleStart(program, settings);
}

void AppendGrblCycle(std::string& program, const CannedCycle& cycle, const GrblHole& hole,
                     const AppConfig& settings) {
    const int decimals = settings.metric ? 3 : 4;
    auto number = [decimals](double value) { return FormatFixed(value, decimals); };
    AppendLine(program, kRapidXY, {hole.x, hole.y});
    // A hole reached at clearance height first comes down to the retract height, where the cycle's
    // R plane is.
    if (hole.downToRetract)
        program += hole.retractLine;
    const bool pecking = cycle.code == "G83" || cycle.code == "G73";
    if (!pecking) {
        AppendLine(program, kFeedZ, {number(settings.drillDepth), hole.feed});
        if (cycle.code == "G82")
            AppendLine(program, kDwell, {ShortNumber(CycleValue(cycle))});
        program += hole.retractLine;
        return;
    }
    const double retract = hole.retract;
    const double back = settings.metric ? kPeckClearanceMm : kPeckClearanceInch;
    const std::vector<double> depths = PeckDepths(retract, settings.drillDepth, CycleValue(cycle));
    for (std::size_t k = 0; k < depths.size(); ++k) {
        if (k > 0) {
            // Out of the hole (G83) or back a little (G73), then down at speed to just above
            // the last peck's bottom.
            const double above = depths[k - 1] + back;
            // G83 leaves the hole each peck; G73 stays in and only backs up by the clearance above
            // the last bottom.
            if (cycle.code == "G83")
                program += hole.retractLine;
            // Rapids to just above the last bottom only when that is below the retract height;
            // otherwise the feed starts from where the tool already is.
            if (above < retract)
                AppendLine(program, kRapidZ, {number(above)});
        }
        AppendLine(program, kFeedZ, {number(depths[k]), hole.feed});
    }
    program += hole.retractLine;
}

void AppendGrblEnd(std::string& program) {
    program += "M5\nM2\n";
}

}  // namespace holvane
