#include "gcode/gcode_program.h"

#include <cmath>
#include <cstring>

#include "base/memory.h"
#include "base/number_text.h"

namespace holvane {
namespace {

constexpr std::string_view kModalMetric = "G17 G21 G40 G54 G64 G90";
constexpr std::string_view kModalInch = "G17 G20 G40 G54 G64 G90";
constexpr std::string_view kHeaderComment = "( GCode for PCB Drilling of file '%s' )";
constexpr std::string_view kToolChange = "T%s M6 (%s)";
constexpr std::string_view kCannedDrill = "G81 X%s Y%s Z%s R%s F%s";
constexpr std::string_view kRetract = "G00 Z%s";
constexpr std::string_view kRapid = "G00 X%s Y%s";
constexpr std::string_view kPlunge = "G01 Z%s F%s";
constexpr std::string_view kCut = "G01 X%s Y%s F%s";
constexpr std::string_view kStop = "M00\r\n";

constexpr double kMillimetresPerInch = 25.4;

double ToProgramUnits(double value, bool metric, bool fileMetric) {
    if (metric && !fileMetric)
        return value * kMillimetresPerInch;
    if (!metric && fileMetric)
        return value / kMillimetresPerInch;
    return value;
}

// The drill file path goes into a comment: a ")" would end it early and a line break would
// start a new line, either letting a file name write G-code words into the program.
std::string CommentSafePath(std::string_view path) {
    std::string safe(path);
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '(') {
            c = '[';
        } else if (c == ')') {
            c = ']';
        } else if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return safe;
}

class ProgramWriter {
public:
    ProgramWriter(const NCJob& job, const AppConfig& settings, bool drill, bool route,
                  const Matrix3& matrix)
        : m_job(job), m_settings(settings), m_drill(drill), m_route(route), m_matrix(matrix) {}

    ProgramBuild build(const std::string& drillFilePath) {
        ProgramBuild result;
        if (!settingText(m_clearance, m_settings.clearance, "clearance") ||
            !settingText(m_depth, m_settings.drillDepth, "drill depth") ||
            !settingText(m_plungeFeed, m_settings.plungeSpeed, "plunge speed") ||
            !settingText(m_routeFeed, m_settings.routeSpeed, "route speed")) {
            result.refusal = m_refusal;
            return result;
        }
        // Retract and plunge never change within a program: written once, copied each time.
        AppendLine(m_retractLine, kRetract, {m_clearance});
        AppendLine(m_plungeLine, kPlunge, {m_depth, m_plungeFeed});
        std::string& text = result.text;
        text = BeginProgram(m_settings.metric);
        AppendLine(text, kHeaderComment, {CommentSafePath(drillFilePath)});
        if (!m_settings.initString.empty()) {
            text += m_settings.initString;
            text += '\n';
        }
        text.reserve(estimatedSize());
        AdviseHugePages(text.data(), text.capacity());
        const NCTool* lastTool = nullptr;
        bool plunged = false;
        for (const NCCoord* record : m_job.coords()) {
            const auto* point = AsRoute(record);
            if (record->tool != lastTool) {
                lastTool = record->tool;
                if (!toolChange(text, *record, point != nullptr))
                    break;
            }
            if (point ? !m_route : !m_drill)
                continue;
            if (!machinePosition(*record))
                break;
            if (!point) {
                if (m_settings.cannedDrill) {
                    AppendLine(text, kCannedDrill, {m_x, m_y, m_depth, m_clearance, m_plungeFeed});
                } else {
                    text += m_retractLine;
                    AppendLine(text, kRapid, {m_x, m_y});
                    text += m_plungeLine;
                    text += m_retractLine;
                }
                // Either way the hit leaves the tool at the clearance height (the canned cycle
                // returns to its R plane), so a cut that follows must plunge again.
                plunged = false;
            } else if (point->toolDown) {
                // The plunge happens where the tool stands: at the previous point.
                if (!plunged) {
                    text += m_retractLine;
                    text += m_plungeLine;
                    plunged = true;
                }
                AppendLine(text, kCut, {m_x, m_y, m_routeFeed});
            } else {
                if (plunged) {
                    text += m_retractLine;
                    plunged = false;
                }
                AppendLine(text, kRapid, {m_x, m_y});
            }
        }
        if (m_refusal) {
            result.text.clear();
            result.text.shrink_to_fit();
            result.refusal = m_refusal;
            return result;
        }
        text += m_retractLine;
        text += kStop;
        return result;
    }

private:
    bool metric() const { return m_settings.metric; }
    void appendNumber(std::string& out, double programValue) const {
        AppendFixed(out, programValue, metric() ? 3 : 4);
    }

    bool settingText(std::string& out, double value, const char* name) {
        out.clear();
        const double converted = ToProgramUnits(value, metric(), m_job.fileMetric);
        if (!std::isfinite(converted)) {
            m_refusal =
                ProgramRefusal{-1, std::string("The ") + name + " setting is not a finite number"};
            return false;
        }
        appendNumber(out, converted);
        return true;
    }

    bool toolChange(std::string& text, const NCCoord& record, bool isRoute) {
        if (!record.tool)
            return true;
        const double diameter = ToProgramUnits(record.tool->diameter, metric(), m_job.fileMetric);
        if (!std::isfinite(diameter)) {
            m_refusal = ProgramRefusal{record.line, "Line " + std::to_string(record.line) +
                                                        ": the tool diameter is not a finite "
                                                        "number"};
            return false;
        }
        m_comment.assign(isRoute ? "Router " : "Drill ");
        appendNumber(m_comment, diameter);
        m_comment.append(metric() ? " mm" : " in");
        AppendToolChange(text, record.tool->number, m_comment);
        return true;
    }

    bool machinePosition(const NCCoord& record) {
        const Point machine = MapToMachine(m_matrix, record.x, record.y);
        const double x = ToProgramUnits(machine.x, metric(), m_job.fileMetric);
        const double y = ToProgramUnits(machine.y, metric(), m_job.fileMetric);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            m_refusal = ProgramRefusal{record.line, "Line " + std::to_string(record.line) +
                                                        ": the machine position is not a "
                                                        "finite number"};
            return false;
        }
        m_x.clear();
        m_y.clear();
        appendNumber(m_x, x);
        appendNumber(m_y, y);
        return true;
    }

    // Room for the whole program, so the text grows once instead of doubling as it goes.
    std::size_t estimatedSize() const {
        const std::size_t perHit = m_settings.cannedDrill ? 56 : 80;
        return 256 + m_settings.initString.size() +
               static_cast<std::size_t>(m_job.holeCount()) * (m_drill ? perHit : 0) +
               static_cast<std::size_t>(m_job.routeCount()) * (m_route ? 40 : 0);
    }

    const NCJob& m_job;
    const AppConfig& m_settings;
    bool m_drill;
    bool m_route;
    const Matrix3& m_matrix;
    std::string m_clearance, m_depth, m_plungeFeed, m_routeFeed;
    std::string m_x, m_y, m_comment;
    std::string m_retractLine, m_plungeLine;
    std::optional<ProgramRefusal> m_refusal;
};

}  // namespace

std::string BeginProgram(bool metric) {
    std::string program(metric ? kModalMetric : kModalInch);
    program += '\n';
    return program;
}

void AppendToolChange(std::string& program, int number, std::string_view toolComment) {
    AppendLine(program, kToolChange, {std::to_string(number), toolComment});
}

namespace {

// Hands the pieces of a line to put in order: the format's text with each "%s" replaced by the
// next argument.
template <class Put>
void ForEachPiece(std::string_view format, std::initializer_list<std::string_view> args, Put put) {
    auto next = args.begin();
    std::size_t start = 0;
    for (;;) {
        const std::size_t mark = format.find("%s", start);
        if (mark == std::string_view::npos || next == args.end())
            break;
        put(format.substr(start, mark - start));
        put(*next++);
        start = mark + 2;
    }
    put(format.substr(start));
}

}  // namespace

void AppendLine(std::string& program, std::string_view format,
                std::initializer_list<std::string_view> args) {
    // The line is put together on the stack and appended at once: programs are made of
    // millions of short lines.
    char line[512];
    char* end = line;
    const char* const limit = line + sizeof line - 1;
    bool fits = true;
    ForEachPiece(format, args, [&](std::string_view piece) {
        if (fits && piece.size() <= static_cast<std::size_t>(limit - end)) {
            std::memcpy(end, piece.data(), piece.size());
            end += piece.size();
        } else {
            fits = false;
        }
    });
    if (fits) {
        *end++ = '\n';
        program.append(line, end);
        return;
    }
    // A line too long for the stack (an extreme number): the same text, piece by piece.
    ForEachPiece(format, args, [&program](std::string_view piece) { program.append(piece); });
    program += '\n';
}

std::string FormatValue(double value, bool metric, bool fileMetric) {
    return FormatFixed(ToProgramUnits(value, metric, fileMetric), metric ? 3 : 4);
}

ProgramBuild BuildGCodeProgram(const NCJob& job, const AppConfig& settings, bool drill, bool route,
                               const std::string& drillFilePath, const Matrix3& matrix) {
    return ProgramWriter(job, settings, drill, route, matrix).build(drillFilePath);
}

}  // namespace holvane
