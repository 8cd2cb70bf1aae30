#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "job/nc_job.h"
#include "order/travel.h"
#include "registration/affine.h"
#include "settings/app_config.h"

namespace holvane {

// Why no program was built: a setting a machine must not get, or a number that would not be
// finite or is beyond what any controller should be sent.
struct ProgramRefusal {
    int line;            // file line of the record, or -1 for a setting
    std::string reason;  // one sentence for the operator, naming the line or the setting
};

// What a program makes the machine do, for an estimate of its time. Lengths in program units;
// travel before the first point or height a line sets is not known and not counted.
struct ProgramMotion {
    int holes = 0;         // drill hits
    int toolChanges = 0;   // tool-change lines
    int paths = 0;         // routed paths and slots, each once whatever its passes
    double rapidXY = 0.0;  // rapid travel across the board
    double rapidZ = 0.0;   // rapid travel up and down
    double plunge = 0.0;   // travel at the plunge speed
    double cut = 0.0;      // travel at the route speed
    double dwell = 0.0;    // seconds the canned cycle waits at the bottom of holes (G82)
};

// The text of a program and what it does, or why there is none.
struct ProgramBuild {
    std::string text;
    std::optional<ProgramRefusal> refusal;
    ProgramMotion motion;  // nothing with a refusal
};

// The machine point of the board point (x, y), in program units (metric: millimetres): through
// a registered mapping as it comes, otherwise converted from the job's units (fileMetric). The
// one rule for Goto, the program and the converter.
Point MachinePoint(const MachineMapping& mapping, double x, double y, bool fileMetric, bool metric);

// The largest coordinate, height or feed, in program units, that a program or a move may hold.
inline constexpr double kLargestProgramNumber = 1e6;

// The most depth passes route stepping may give a routed path.
inline constexpr int kMaxRoutePasses = 1000;

// The drilling cycle word of the canned code box: "G81", "G82 P<dwell>", "G83 Q<peck>" or
// "G73 Q<peck>".
struct CannedCycle {
    std::string code;   // "G81", "G82", "G83" or "G73"
    std::string extra;  // " P<dwell seconds>" or " Q<peck depth>", as written; empty for G81
};

// Reads the canned code box (blanks and letter case free: "g83q0.5" is "G83 Q0.5"); no value
// when it is none of the four cycles, or its dwell is negative or its peck not above 0.
std::optional<CannedCycle> ParseCannedCycle(std::string_view text);

// Why a program must not be made with these settings (heights, feeds, route step, canned
// cycle; all in program units), or no value when they are usable.
std::optional<std::string> CheckProgramSettings(const AppConfig& settings);

// The G-code a program is written in: LinuxCNC's (which Mach takes as well), or grbl's (see
// grbl_dialect.h). Order, units and numbers are the same in both.
enum class GCodeDialect { LinuxCnc, Grbl };

// The dialect named "linuxcnc", "mach" or "grbl"; none for any other name.
std::optional<GCodeDialect> ParseGCodeDialect(std::string_view name);

// The dialect of the controller backend named backend ("grbl" writes grbl's, every other
// LinuxCNC's).
GCodeDialect DialectOfBackend(std::string_view backend);

// How the order measures a rapid move for a controller of dialect: grbl runs a rapid at the rate
// that keeps every axis within its own rate, so its time follows the longest axis (Chebyshev);
// LinuxCNC and Mach are measured by the straight line.
TravelMetric TravelOfDialect(GCodeDialect dialect);

// Builds the G-code program for job: every record through mapping, drill hits (when drill is
// on) and route points (when route is on). With the order setting DrillOrder::File the records
// come in file order, a tool change wherever the tool differs. With DrillOrder::Shortest they
// come tool by tool in ascending diameter (tools of one diameter share one tool change, named by
// the first of them in the file), each tool's hits and then its whole routed paths in a short
// path (GroupByDiameter, OrderGroups; travel measures rapid moves), so a board held by its
// outline stays held until the end; a job that cannot be reordered keeps file order. Between
// hits of one tool the tool rises to the retract height only (canned cycles take it as their R
// word and return there); moves between tools, paths and the end happen at the clearance.
// The heights, feeds and route step of settings are in program units and written as they
// stand; tool diameters and unregistered points are converted from the job's units. Lines end
// with LF, the last one ("M00") with CR LF. Refuses, with no text, unusable settings
// (CheckProgramSettings) and any number that would not be finite or is beyond
// kLargestProgramNumber. Records whose tool number is in excludedTools are left out, with their
// tool changes. In the grbl dialect every line ends with LF, and the settings are also checked
// by CheckGrblSettings.
ProgramBuild BuildGCodeProgram(const NCJob& job, const AppConfig& settings, bool drill, bool route,
                               const std::string& drillFilePath, const MachineMapping& mapping,
                               TravelMetric travel = TravelMetric::Euclidean,
                               const std::set<int>& excludedTools = {},
                               GCodeDialect dialect = GCodeDialect::LinuxCnc);

// A new program text holding the modal line for millimetres (metric) or inches.
std::string BeginProgram(bool metric);

// Appends "T<number> M6 (<toolComment>)" and LF.
void AppendToolChange(std::string& program, int number, std::string_view toolComment);

// Appends format with each "%s" replaced by the next of args, and LF. Nothing else of format
// has a special meaning.
void AppendLine(std::string& program, std::string_view format,
                std::initializer_list<std::string_view> args);

// value converted from the job's units (fileMetric) to the program's (metric: millimetres).
double ToProgramUnits(double value, bool metric, bool fileMetric);

// value in the program's units ("%.3f" mm when metric, "%.4f" in otherwise), converted from
// the job's units (fileMetric). Non-finite values come out as "inf" or "nan".
std::string FormatValue(double value, bool metric, bool fileMetric);

// The drill file's path as the program's header comment shows it: no character that could end
// the comment or the line, and at most maxLength bytes (the start of a long folder path gives
// way to "...", the file name stays).
std::string CommentPath(std::string_view path, std::size_t maxLength);

}  // namespace holvane
