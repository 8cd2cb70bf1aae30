#include "gcode/gcode_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "base/number_text.h"
#include "gcode/grbl_dialect.h"

namespace holvane {
namespace {

constexpr std::string_view kModalMetric = "G17 G21 G40 G54 G64 G90";
constexpr std::string_view kModalInch = "G17 G20 G40 G54 G64 G90";
constexpr std::string_view kHeaderComment = "( GCode for PCB Drilling of file '%s' )";
constexpr std::string_view kToolChange = "T%s M6 (%s)";
constexpr std::string_view kCannedDrill = "%s X%s Y%s Z%s R%s%s F%s";
constexpr std::string_view kRetract = "G00 Z%s";
constexpr std::string_view kRapid = "G00 X%s Y%s";
constexpr std::string_view kPlunge = "G01 Z%s F%s";
constexpr std::string_view kCut = "G01 X%s Y%s F%s";
constexpr std::string_view kStop = "M00\r\n";

constexpr double kMillimetresPerInch = 25.4;

// The header comment's path is cut to this, so the line stays well inside the 255 characters
// a controller takes.
constexpr std::size_t kCommentPathLength = 160;
// The longest line any controller takes.
constexpr std::size_t kMaxLineLength = 255;

int Decimals(bool metric) {
    return metric ? 3 : 4;
}

const char* UnitName(bool metric) {
    return metric ? "mm" : "in";
}

// The depths of the passes that cut a routed path: -step, -2 step, ... and the last one exactly
// at depth. One pass at depth when the first step would reach it.
std::vector<double> RoutePassDepths(double step, double depth) {
    std::vector<double> depths;
    const double tolerance = 1e-9 * std::max(1.0, std::fabs(depth));
    for (int pass = 1; pass < kMaxRoutePasses; ++pass) {
        const double d = -step * pass;
        if (d <= depth + tolerance)
            break;
        depths.push_back(d);
    }
    depths.push_back(depth);
    return depths;
}

class ProgramWriter {
public:
    ProgramWriter(const NCJob& job, const AppConfig& settings, bool drill, bool route,
                  const MachineMapping& mapping, GCodeDialect dialect)
        : m_job(job),
          m_settings(settings),
          m_drill(drill),
          m_route(route),
          m_mapping(mapping),
          m_grbl(dialect == GCodeDialect::Grbl) {}

    ProgramBuild build(const std::string& drillFilePath) {
        ProgramBuild result;
        auto why = CheckProgramSettings(m_settings);
        if (!why && m_grbl)
            why = CheckGrblSettings(m_settings);
        if (why) {
            result.refusal = ProgramRefusal{-1, std::move(*why)};
            return result;
        }
        appendNumber(m_clearance, m_settings.clearance);
        appendNumber(m_depth, m_settings.drillDepth);
        appendNumber(m_plungeFeed, m_settings.plungeSpeed);
        appendNumber(m_routeFeed, m_settings.routeSpeed);
        if (m_settings.cannedDrill) {
            const CannedCycle cycle = *ParseCannedCycle(m_settings.cannedCode);
            m_cycleCode = cycle.code;
            m_cycleExtra = cycle.extra;
        }
        m_stepping = m_settings.routeStepping;
        if (m_stepping)
            m_passDepths = RoutePassDepths(m_settings.routeStep, m_settings.drillDepth);
        // Retract and plunge never change within a program: written once, copied each time.
        AppendLine(m_retractLine, kRetract, {m_clearance});
        AppendLine(m_plungeLine, kPlunge, {m_depth, m_plungeFeed});
        std::string& text = result.text;
        text = m_grbl ? BeginGrblProgram(metric()) : BeginProgram(metric());
        AppendLine(
            text, kHeaderComment,
            {CommentPath(drillFilePath, m_grbl ? GrblCommentPathLength() : kCommentPathLength)});
        if (!m_settings.initString.empty()) {
            text += m_settings.initString;
            text += '\n';
        }
        // A grbl program whose first records have no tool, so no tool change starts the
        // spindle, starts it here.
        if (m_grbl && !m_job.coords().empty() && !m_job.coords().front()->tool)
            AppendGrblSpindleStart(text, m_settings);
        text.reserve(estimatedSize());
        AdviseHugePages(text.data(), text.capacity());
        const NCTool* lastTool = nullptr;
        for (const NCCoord* record : m_job.coords()) {
            const auto* point = AsRoute(record);
            if (record->tool != lastTool) {
                lastTool = record->tool;
                // The tool never changes while it is down in the work.
                liftOut(text);
                if (!toolChange(text, *record, point != nullptr))
                    break;
            }
            if (point ? !m_route : !m_drill)
                continue;
            if (!machinePosition(*record))
                break;
            if (!point) {
                // The hit itself rises first (the canned cycle to its R plane), so a cut in
                // progress only needs its passes written.
                finishPath(text);
                const bool mayBeDown = m_plunged || !m_zKnown;
                m_plunged = false;
                if (m_settings.cannedDrill && m_grbl) {
                    // grbl has no canned cycles: their moves, from the clearance height.
                    if (mayBeDown)
                        text += m_retractLine;
                    AppendGrblCycle(text, *ParseCannedCycle(m_settings.cannedCode),
                                    {m_x, m_y, m_retractLine, m_plungeFeed}, m_settings);
                } else if (m_settings.cannedDrill) {
                    AppendLine(
                        text, kCannedDrill,
                        {m_cycleCode, m_x, m_y, m_depth, m_clearance, m_cycleExtra, m_plungeFeed});
                } else {
                    text += m_retractLine;
                    AppendLine(text, kRapid, {m_x, m_y});
                    text += m_plungeLine;
                    text += m_retractLine;
                }
                // Either way the hit leaves the tool at the clearance height (the canned cycle
                // returns to its R plane), so a cut that follows must plunge again.
                m_zKnown = true;
                moved();
            } else if (point->toolDown) {
                if (!cut(text, *record))
                    break;
            } else {
                // A rapid never happens in the work, nor at a height no line has set yet.
                if (!liftOut(text) && !m_zKnown)
                    text += m_retractLine;
                m_zKnown = true;
                AppendLine(text, kRapid, {m_x, m_y});
                moved();
            }
        }
        if (!m_refusal)
            finishPath(text);
        if (m_refusal) {
            result.text.clear();
            result.text.shrink_to_fit();
            result.refusal = m_refusal;
            return result;
        }
        text += m_retractLine;
        if (m_grbl) {
            AppendGrblEnd(text);
        } else {
            text += kStop;
        }
        return result;
    }

private:
    bool metric() const { return m_settings.metric; }
    void appendNumber(std::string& out, double programValue) const {
        AppendFixed(out, programValue, Decimals(metric()));
    }

    void refuse(int line, const std::string& what) {
        m_refusal = ProgramRefusal{line, "Line " + std::to_string(line) + ": " + what};
    }

    // A cut to the record's point. The plunge happens where the tool stands: at the previous
    // point. With route stepping the cuts of a path are kept until it ends, then cut in passes.
    bool cut(std::string& text, const NCCoord& record) {
        if (!m_plunged) {
            if (m_stepping) {
                if (!m_xyKnown) {
                    refuse(record.line,
                           "a routed cut starts before any move, so route stepping has no "
                           "point to return to between passes");
                    return false;
                }
                m_pathStartX = m_lastX;
                m_pathStartY = m_lastY;
            } else {
                text += m_retractLine;
                text += m_plungeLine;
            }
            m_plunged = true;
            m_zKnown = true;
        }
        AppendLine(m_stepping ? m_pathCuts : text, kCut, {m_x, m_y, m_routeFeed});
        moved();
        return true;
    }

    // Writes the kept cuts of a path once per pass: retract, back to where the path starts,
    // plunge one step deeper; the last pass at the drill depth leaves the tool down at the end.
    void finishPath(std::string& text) {
        if (m_pathCuts.empty())
            return;
        for (std::size_t pass = 0; pass < m_passDepths.size(); ++pass) {
            text += m_retractLine;
            if (pass > 0)
                AppendLine(text, kRapid, {m_pathStartX, m_pathStartY});
            m_passDepth.clear();
            appendNumber(m_passDepth, m_passDepths[pass]);
            AppendLine(text, kPlunge, {m_passDepth, m_plungeFeed});
            text += m_pathCuts;
        }
        m_pathCuts.clear();
    }

    // Ends a cut in progress: its passes are written and the tool rises to clearance. True when
    // the tool was down.
    bool liftOut(std::string& text) {
        finishPath(text);
        if (!m_plunged)
            return false;
        text += m_retractLine;
        m_plunged = false;
        return true;
    }

    void moved() {
        m_lastX = m_x;
        m_lastY = m_y;
        m_xyKnown = true;
    }

    bool toolChange(std::string& text, const NCCoord& record, bool isRoute) {
        if (!record.tool)
            return true;
        const double diameter = ToProgramUnits(record.tool->diameter, metric(), m_job.fileMetric);
        if (!std::isfinite(diameter) || std::fabs(diameter) > kLargestProgramNumber) {
            refuse(record.line, std::isfinite(diameter)
                                    ? "the tool diameter is too large for a program"
                                    : "the tool diameter is not a finite number");
            return false;
        }
        m_comment.assign(isRoute ? "Router " : "Drill ");
        appendNumber(m_comment, diameter);
        m_comment += ' ';
        m_comment += UnitName(metric());
        if (m_grbl) {
            AppendGrblToolChange(text, m_retractLine, record.tool->number, m_comment, m_settings);
            m_zKnown = true;
        } else {
            AppendToolChange(text, record.tool->number, m_comment);
        }
        return true;
    }

    bool machinePosition(const NCCoord& record) {
        const Point p = MachinePoint(m_mapping, record.x, record.y, m_job.fileMetric, metric());
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            refuse(record.line, "the machine position is not a finite number");
            return false;
        }
        if (std::fabs(p.x) > kLargestProgramNumber || std::fabs(p.y) > kLargestProgramNumber) {
            refuse(record.line, std::string("the machine position is beyond ") +
                                    FormatGeneral(kLargestProgramNumber, 7) + ' ' +
                                    UnitName(metric()));
            return false;
        }
        m_x.clear();
        m_y.clear();
        appendNumber(m_x, p.x);
        appendNumber(m_y, p.y);
        return true;
    }

    // Room for the whole program, so the text grows once instead of doubling as it goes.
    std::size_t estimatedSize() const {
        const std::size_t perHit = m_settings.cannedDrill ? 56 : 80;
        const std::size_t passes = m_stepping ? m_passDepths.size() : 1;
        return 256 + m_settings.initString.size() +
               static_cast<std::size_t>(m_job.holeCount()) * (m_drill ? perHit : 0) +
               static_cast<std::size_t>(m_job.routeCount()) * (m_route ? 40 * passes : 0);
    }

    const NCJob& m_job;
    const AppConfig& m_settings;
    bool m_drill;
    bool m_route;
    const MachineMapping& m_mapping;
    bool m_grbl;  // grbl's dialect, else LinuxCNC's
    std::string m_clearance, m_depth, m_plungeFeed, m_routeFeed;
    std::string m_cycleCode, m_cycleExtra;
    std::string m_x, m_y, m_comment;
    std::string m_retractLine, m_plungeLine;
    bool m_plunged = false;  // the tool is down in the work
    bool m_zKnown = false;   // a line has set the height
    bool m_xyKnown = false;  // a line has set X and Y
    std::string m_lastX, m_lastY;
    bool m_stepping = false;
    std::vector<double> m_passDepths;
    std::string m_pathCuts;  // the cut lines of the path being kept for passes
    std::string m_pathStartX, m_pathStartY, m_passDepth;
    std::optional<ProgramRefusal> m_refusal;
};

// The whole of text is one finite number; blanks around it are fine.
std::optional<double> WholeNumber(std::string_view text) {
    double value = 0.0;
    if (!ParseWholeDecimal(TrimBlanks(text), value))
        return std::nullopt;
    return value;
}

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

double ToProgramUnits(double value, bool metric, bool fileMetric) {
    if (metric && !fileMetric)
        return value * kMillimetresPerInch;
    if (!metric && fileMetric)
        return value / kMillimetresPerInch;
    return value;
}

std::string FormatValue(double value, bool metric, bool fileMetric) {
    return FormatFixed(ToProgramUnits(value, metric, fileMetric), Decimals(metric));
}

Point MachinePoint(const MachineMapping& mapping, double x, double y, bool fileMetric,
                   bool metric) {
    if (mapping.registered)
        return MapToMachine(mapping.matrix, x, y);
    return {ToProgramUnits(x, metric, fileMetric), ToProgramUnits(y, metric, fileMetric)};
}

std::string CommentPath(std::string_view path, std::size_t maxLength) {
    constexpr std::string_view kEllipsis = "...";
    std::string safe;
    if (path.size() > maxLength && maxLength > kEllipsis.size()) {
        // Keep the end, where the file name is; never start inside a UTF-8 sequence.
        std::size_t start = path.size() - (maxLength - kEllipsis.size());
        while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xc0) == 0x80)
            ++start;
        safe = kEllipsis;
        path = path.substr(start);
    }
    safe += path;
    // A ")" would end the comment early and a line break would start a new line, either
    // letting a file name write G-code words into the program.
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

std::optional<CannedCycle> ParseCannedCycle(std::string_view text) {
    std::string compact;
    for (const char c : text) {
        if (!IsBlank(c))
            compact += c;
    }
    compact = ToUpperAscii(std::move(compact));
    if (compact == "G81")
        return CannedCycle{"G81", ""};
    if (compact.size() < 5)
        return std::nullopt;
    const std::string code = compact.substr(0, 3);
    const char word = compact[3];
    const std::optional<double> value = WholeNumber(std::string_view(compact).substr(4));
    if (!value || std::fabs(*value) > kLargestProgramNumber)
        return std::nullopt;
    // Written back with four decimals at most: G-code has no exponents.
    std::string number = FormatFixed(*value, 4);
    while (number.back() == '0')
        number.pop_back();
    if (number.back() == '.')
        number.pop_back();
    const bool dwell = code == "G82" && word == 'P' && *value >= 0.0;
    const bool peck = (code == "G83" || code == "G73") && word == 'Q' && *value >= 0.0001;
    if (!dwell && !peck)
        return std::nullopt;
    return CannedCycle{code, std::string(" ") + word + (number == "-0" ? "0" : number)};
}

std::optional<std::string> CheckProgramSettings(const AppConfig& settings) {
    struct Setting {
        const char* name;
        double value;
    };
    const Setting numbers[] = {{"clearance", settings.clearance},
                               {"drill depth", settings.drillDepth},
                               {"plunge speed", settings.plungeSpeed},
                               {"route speed", settings.routeSpeed},
                               // The route step matters only while Route Step is ticked.
                               {"route step", settings.routeStepping ? settings.routeStep : 1.0}};
    for (const Setting& s : numbers) {
        if (!std::isfinite(s.value))
            return std::string("The ") + s.name + " setting is not a finite number";
        if (std::fabs(s.value) > kLargestProgramNumber)
            return std::string("The ") + s.name + " setting is beyond " +
                   FormatGeneral(kLargestProgramNumber, 7);
    }
    const char* units = UnitName(settings.metric);
    if (!(settings.clearance > 0.0))
        return std::string("The clearance must be above 0 ") + units;
    if (!(settings.drillDepth < settings.clearance))
        return std::string("The drill depth must be below the clearance");
    if (!(settings.plungeSpeed > 0.0))
        return std::string("The plunge speed must be above 0");
    if (!(settings.routeSpeed > 0.0))
        return std::string("The route speed must be above 0");
    if (settings.routeStepping) {
        if (!(settings.routeStep > 0.0))
            return std::string("The route step must be above 0 when Route Step is ticked");
        if (settings.drillDepth < 0.0 &&
            -settings.drillDepth / settings.routeStep > kMaxRoutePasses - 1)
            return "The route step gives more than " + std::to_string(kMaxRoutePasses) +
                   " passes to reach the drill depth";
    }
    if (settings.cannedDrill && !ParseCannedCycle(settings.cannedCode))
        return "The canned cycle '" + settings.cannedCode +
               "' is none of G81, G82 P<dwell seconds>, G83 Q<peck> or G73 Q<peck>";
    std::size_t lineStart = 0;
    const std::string& init = settings.initString;
    while (lineStart <= init.size()) {
        const std::size_t lineEnd = std::min(init.find('\n', lineStart), init.size());
        if (lineEnd - lineStart > kMaxLineLength)
            return std::string("A line of the init string is longer than 255 characters");
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

ProgramBuild BuildGCodeProgram(const NCJob& job, const AppConfig& settings, bool drill, bool route,
                               const std::string& drillFilePath, const MachineMapping& mapping,
                               GCodeDialect dialect) {
    return ProgramWriter(job, settings, drill, route, mapping, dialect).build(drillFilePath);
}

}  // namespace holvane
