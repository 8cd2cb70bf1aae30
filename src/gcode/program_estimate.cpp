/*
 * Turns the motion totals of a built program into a machine-time estimate and a one-line summary.
 * EstimateSeconds divides each distance by its per-minute speed and adds the tool changes and
 * dwells. DescribeProgram wraps that time in counts, travel and speeds through the two text
 * helpers below. EstimateProgram builds the whole program only to read its motion.
 */
#include "gcode/program_estimate.h"

#include <cmath>

#include "base/number_text.h"

namespace holvane {
namespace {

constexpr double kMillimetresPerMetre = 1000.0;
constexpr double kInchesPerFoot = 12.0;

// "1 hole", "2 holes".
std::string Count(int count, const char* one, const char* many) {
    // Only a count of exactly one takes the singular, so 0 gives "0 holes".
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// "about 40 s", "about 42 min", "about 2 h 5 min".
std::string About(double seconds) {
    const auto rounded = static_cast<long long>(std::llround(seconds));
    // Seconds are rounded before this test, so 59.6 s falls through to minutes and reads "about 1
    // min".
    if (rounded < 60)
        return "about " + std::to_string(rounded) + " s";
    const long long minutes = std::llround(seconds / 60.0);
    if (minutes < 60)
        return "about " + std::to_string(minutes) + " min";
    // Whole minutes split into hours and the remainder: 7500 s is 125 min, written "about 2 h 5
    // min".
    return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

double EstimateSeconds(const ProgramMotion& motion, const AppConfig& settings) {
    const double minutes = motion.rapidXY / RapidXYSpeed(settings) +
                           motion.rapidZ / RapidZSpeed(settings) +
                           motion.plunge / settings.plungeSpeed + motion.cut / settings.routeSpeed;
    // Distances over per-minute speeds give minutes, hence the factor 60; the tool change time and
    // the dwells are added as seconds.
    return 60.0 * minutes + motion.toolChanges * settings.toolChangeTime + motion.dwell;
}

std::string DescribeProgram(const ProgramMotion& motion, const AppConfig& settings) {
    const char* speedUnit = settings.metric ? " mm/min" : " in/min";
    // Program units become the larger unit: 2310 mm of rapid XY is 2.31 m, and 96 in is 8 ft.
    const double travel =
        motion.rapidXY / (settings.metric ? kMillimetresPerMetre : kInchesPerFoot);
    std::string line = "Program: " + Count(motion.holes, "hole", "holes") + " in " +
                       Count(motion.toolChanges, "tool group", "tool groups") + ", " +
                       Count(motion.paths, "routed path", "routed paths") + "; rapid travel " +
                       FormatFixed(travel, 2) + (settings.metric ? " m" : " ft") + "; " +
                       About(EstimateSeconds(motion, settings)) + " (rapid " +
                       FormatGeneral(RapidXYSpeed(settings), 4) + speedUnit;
    if (RapidZSpeed(settings) != RapidXYSpeed(settings))
        line += ", Z " + FormatGeneral(RapidZSpeed(settings), 4) + speedUnit;
    line += ", " + FormatGeneral(settings.toolChangeTime, 4) + " s a tool change)";
    return line;
}

std::optional<std::string> EstimateProgram(const NCJob& job, const AppConfig& settings, bool drill,
                                           bool route, const MachineMapping& mapping) {
    const ProgramBuild build = BuildGCodeProgram(job, settings, drill, route, "", mapping);
    if (build.refusal)
        return std::nullopt;
    return DescribeProgram(build.motion, settings);
}

}  // namespace holvane
