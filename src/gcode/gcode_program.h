#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "job/nc_job.h"
#include "registration/affine.h"
#include "settings/app_config.h"

namespace holvane {

// Why no program was built: a setting a machine must not get, or a number that would not be
// finite or is beyond what any controller should be sent.
struct ProgramRefusal {
    int line;            // file line of the record, or -1 for a setting
    std::string reason;  // one sentence for the operator, naming the line or the setting
};

// The text of a program, or why there is none.
struct ProgramBuild {
    std::string text;
    std::optional<ProgramRefusal> refusal;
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

// Builds the G-code program for job: every record in file order through mapping, drill hits
// (when drill is on) and route points (when route is on). The heights, feeds and route step of
// settings are in program units and written as they stand; tool diameters and unregistered
// points are converted from the job's units. Lines end with LF, the last one ("M00") with
// CR LF. Refuses, with no text, unusable settings (CheckProgramSettings) and any number that
// would not be finite or is beyond kLargestProgramNumber. In the grbl dialect every line ends
// with LF, and the settings are also checked by CheckGrblSettings.
ProgramBuild BuildGCodeProgram(const NCJob& job, const AppConfig& settings, bool drill, bool route,
                               const std::string& drillFilePath, const MachineMapping& mapping,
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
