#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "job/nc_job.h"
#include "registration/affine.h"
#include "settings/app_config.h"

namespace holvane {

// Why no program was built: a number of it would not be finite (NaN or infinity).
struct ProgramRefusal {
    int line;            // file line of the record, or -1 for a setting
    std::string reason;  // one sentence for the operator, naming the line or the setting
};

// The text of a program, or why there is none.
struct ProgramBuild {
    std::string text;
    std::optional<ProgramRefusal> refusal;
};

// Builds the G-code program for job: every record in file order through matrix, drill hits
// (when drill is on) and route points (when route is on) with the settings' heights and feeds,
// in the settings' units. Lines end with LF, the last one ("M00") with CR LF. Refuses, with no
// text, when any number of the program would not be finite.
ProgramBuild BuildGCodeProgram(const NCJob& job, const AppConfig& settings, bool drill, bool route,
                               const std::string& drillFilePath, const Matrix3& matrix);

// A new program text holding the modal line for millimetres (metric) or inches.
std::string BeginProgram(bool metric);

// Appends "T<number> M6 (<toolComment>)" and LF.
void AppendToolChange(std::string& program, int number, std::string_view toolComment);

// Appends format with each "%s" replaced by the next of args, and LF. Nothing else of format
// has a special meaning.
void AppendLine(std::string& program, std::string_view format,
                std::initializer_list<std::string_view> args);

// value in the program's units ("%.3f" mm when metric, "%.4f" in otherwise), converted from
// the job's units (fileMetric). Non-finite values come out as "inf" or "nan".
std::string FormatValue(double value, bool metric, bool fileMetric);

}  // namespace holvane
