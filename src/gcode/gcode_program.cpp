#include "gcode/gcode_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "base/number_text.h"
#include "gcode/grbl_dialect.h"
#include "order/drill_plan.h"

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
constexpr std::string_view kReturnToR = "G99\n";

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
                  const MachineMapping& mapping, TravelMetric travel,
                  const std::set<int>& excludedTools, GCodeDialect dialect)
        : m_job(job),
          m_settings(settings),
          m_drill(drill),
          m_route(route),
          m_mapping(mapping),
          m_travel(travel),
          m_excludedTools(excludedTools),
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
        appendNumber(m_retract, RetractHeight(m_settings));
        appendNumber(m_depth, m_settings.drillDepth);
        appendNumber(m_plungeFeed, m_settings.plungeSpeed);
        appendNumber(m_routeFeed, m_settings.routeSpeed);
        // A retract height that reads as the clearance changes nothing in the program.
        m_lowRetract = m_retract != m_clearance;
        if (m_settings.cannedDrill) {
            const CannedCycle cycle = *ParseCannedCycle(m_settings.cannedCode);
            m_cycleCode = cycle.code;
            m_cycleExtra = cycle.extra;
            if (cycle.code == "G82")
                ParseWholeDecimal(std::string_view(cycle.extra).substr(2), m_dwell);
        }
        m_stepping = m_settings.routeStepping;
        if (m_stepping)
            m_passDepths = RoutePassDepths(m_settings.routeStep, m_settings.drillDepth);
        // The heights and the plunge never change within a program: written once, copied each
        // time.
        AppendLine(m_clearanceLine, kRetract, {m_clearance});
        AppendLine(m_retractLine, kRetract, {m_retract});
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
        // A grbl program with records of no tool, which no tool change starts the spindle for,
        // starts it here.
        if (m_grbl && std::any_of(m_job.coords().begin(), m_job.coords().end(),
                                  [](const NCCoord* record) { return !record->tool; }))
            AppendGrblSpindleStart(text, m_settings);
        text.reserve(estimatedSize());
        AdviseHugePages(text.data(), text.capacity());
        if (m_settings.order != DrillOrder::Shortest || !writeShortest(text))
            writeFileOrder(text);
        if (!m_refusal)
            finishPath(text);
        if (m_refusal) {
            result.text.clear();
            result.text.shrink_to_fit();
            result.refusal = m_refusal;
            return result;
        }
        text += m_clearanceLine;
        rapidTo(m_settings.clearance);
        if (m_grbl) {
            AppendGrblEnd(text);
        } else {
            text += kStop;
        }
        result.motion = m_motion;
        return result;
    }

private:
    enum class Height { Unknown, Clearance, Retract };

    bool metric() const { return m_settings.metric; }
    void appendNumber(std::string& out, double programValue) const {
        AppendFixed(out, programValue, Decimals(metric()));
    }

    void refuse(int line, const std::string& what) {
        m_refusal = ProgramRefusal{line, "Line " + std::to_string(line) + ": " + what};
    }

    void writeFileOrder(std::string& text) {
        const NCTool* lastTool = nullptr;
        for (const NCCoord* record : m_job.coords()) {
            const auto* point = AsRoute(record);
            if (excluded(*record))
                continue;
            if (record->tool != lastTool) {
                lastTool = record->tool;
                if (!changeTool(text, *record, point != nullptr))
                    break;
            }
            if (point ? !m_route : !m_drill)
                continue;
            if (!machinePosition(*record, MachinePoint(m_mapping, record->x, record->y,
                                                       m_job.fileMetric, metric())))
                break;
            if (!writeRecord(text, *record, point))
                break;
        }
    }

    // Tool by tool in ascending diameter, each tool's hits and then its whole routed paths in a
    // short path (src/order). False, with nothing written, when the job cannot be reordered.
    bool excluded(const NCCoord& record) const {
        return record.tool && m_excludedTools.count(record.tool->number);
    }

    // Takes the records of left-out tools out of the groups, and the groups left with nothing;
    // a group whose first tool is left out is named by its first record that stays.
    void leaveOutExcluded(std::vector<ToolGroup>& groups) const {
        if (m_excludedTools.empty())
            return;
        const std::vector<NCCoord*>& records = m_job.coords();
        auto out = [&](std::size_t i) { return excluded(*records[i]); };
        for (ToolGroup& group : groups) {
            std::erase_if(group.hits, out);
            std::erase_if(group.pieces, [&](const RoutePiece& piece) { return out(piece.first); });
            if (!out(group.firstRecord))
                continue;
            std::size_t first = records.size();
            for (const std::uint32_t hit : group.hits)
                first = std::min<std::size_t>(first, hit);
            for (const RoutePiece& piece : group.pieces)
                first = std::min<std::size_t>(first, piece.first);
            if (first < records.size()) {
                group.firstRecord = static_cast<std::uint32_t>(first);
                group.tool = records[first]->tool;
            }
        }
        std::erase_if(groups, [](const ToolGroup& group) {
            return group.hits.empty() && group.pieces.empty();
        });
    }

    bool writeShortest(std::string& text) {
        std::optional<std::vector<ToolGroup>> groups = GroupByDiameter(m_job, m_drill, m_route);
        if (!groups)
            return false;
        leaveOutExcluded(*groups);
        const std::vector<NCCoord*>& records = m_job.coords();
        std::vector<PlanePoint> positions;
        ReserveHugePages(positions, records.size());
        positions.resize(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const NCCoord& record = *records[i];
            if (AsRoute(&record) ? !m_route : !m_drill)
                continue;
            const Point p = MachinePoint(m_mapping, record.x, record.y, m_job.fileMetric, metric());
            // Only usable positions are ordered; the first unusable one in the file is refused.
            if (!machinePosition(record, p))
                return true;
            positions[i] = {p.x, p.y};
        }
        OrderGroups(*groups, positions, PlanePoint{}, m_travel);
        auto at = [&](std::size_t i) { return Point{positions[i].x, positions[i].y}; };
        for (const ToolGroup& group : *groups) {
            if (group.tool && !changeTool(text, *records[group.firstRecord], group.hits.empty()))
                return true;
            for (const std::uint32_t hit : group.hits) {
                machinePosition(*records[hit], at(hit));
                writeHit(text);
            }
            for (const RoutePiece& piece : group.pieces) {
                if (piece.approach >= 0) {
                    const auto from = static_cast<std::size_t>(piece.approach);
                    machinePosition(*records[from], at(from));
                    writeRapid(text);
                }
                for (std::size_t i = piece.first; i <= piece.last; ++i) {
                    const auto* point = AsRoute(records[i]);
                    if (!point || !m_route)
                        continue;
                    machinePosition(*records[i], at(i));
                    if (!writeRecord(text, *records[i], point))
                        return true;
                }
            }
        }
        return true;
    }

    bool writeRecord(std::string& text, const NCCoord& record, const NCRoute* point) {
        if (!point) {
            writeHit(text);
        } else if (point->toolDown) {
            return cut(text, record);
        } else {
            writeRapid(text);
        }
        return true;
    }

    // A drill hit at the current position. Between hits of one tool the tool travels at the
    // retract height; the first hit after a tool change, a routed path or the start travels at
    // the clearance.
    void writeHit(std::string& text) {
        // The hit itself rises first (the canned cycle to its R plane), so a cut in progress
        // only needs its passes written.
        finishPath(text);
        m_plunged = false;
        const bool low = m_afterHit;
        if (m_settings.cannedDrill && m_grbl) {
            // grbl has no canned cycles: their moves, with the same heights. From an unknown
            // height, or the retract height after anything but a hit, the tool first rises to
            // the clearance.
            const double r = RetractHeight(m_settings);
            if (!low && m_height != Height::Clearance) {
                text += m_clearanceLine;
                rapidTo(m_settings.clearance);
            }
            const bool aboveR = m_atZ > r;
            AppendGrblCycle(text, *ParseCannedCycle(m_settings.cannedCode),
                            {m_x, m_y, m_retractLine, r, m_plungeFeed, aboveR}, m_settings);
            rapidAcross();
            rapidTo(r);
            feedTo(m_settings.drillDepth);
            rapidTo(r);
            m_motion.dwell += m_dwell;
        } else if (m_settings.cannedDrill) {
            // The cycle travels at the height it finds when that is above its R plane.
            if (m_lowRetract && !low && m_height != Height::Clearance) {
                text += m_clearanceLine;
                rapidTo(m_settings.clearance);
            }
            if (m_lowRetract && !m_returnToR) {
                // Return to the R plane, not to where the cycles began.
                text += kReturnToR;
                m_returnToR = true;
            }
            AppendLine(text, kCannedDrill,
                       {m_cycleCode, m_x, m_y, m_depth, m_retract, m_cycleExtra, m_plungeFeed});
            const double r = RetractHeight(m_settings);
            if (m_zSet && m_atZ < r)
                rapidTo(r);
            rapidAcross();
            rapidTo(r);
            feedTo(m_settings.drillDepth);
            rapidTo(r);
            m_motion.dwell += m_dwell;
        } else {
            text += low ? m_retractLine : m_clearanceLine;
            rapidTo(low ? RetractHeight(m_settings) : m_settings.clearance);
            AppendLine(text, kRapid, {m_x, m_y});
            rapidAcross();
            text += m_plungeLine;
            feedTo(m_settings.drillDepth);
            text += m_retractLine;
            rapidTo(RetractHeight(m_settings));
        }
        // Either way the hit leaves the tool at the retract height (the canned cycle returns to
        // its R plane), so a cut that follows must plunge again.
        m_height = m_lowRetract ? Height::Retract : Height::Clearance;
        m_afterHit = true;
        ++m_motion.holes;
        moved();
    }

    // A rapid to the current position. A rapid never happens in the work, below the clearance,
    // nor at a height no line has set yet.
    void writeRapid(std::string& text) {
        if (!liftOut(text))
            riseToClearance(text);
        m_afterHit = false;
        AppendLine(text, kRapid, {m_x, m_y});
        rapidAcross();
        moved();
    }

    // A cut to the record's point. The plunge happens where the tool stands: at the previous
    // point. With route stepping the cuts of a path are kept until it ends, then cut in passes.
    bool cut(std::string& text, const NCCoord& record) {
        m_afterHit = false;
        if (!m_plunged) {
            // The tool would plunge wherever the machine happens to stand.
            if (!m_xyKnown) {
                refuse(record.line,
                       "a routed cut starts before any move, so where it would plunge is not "
                       "known");
                return false;
            }
            if (m_stepping) {
                m_pathStartX = m_lastX;
                m_pathStartY = m_lastY;
                m_pathStart = m_here;
                m_pathEnd = m_here;
                m_pathLength = 0.0;
            } else {
                text += m_clearanceLine;
                rapidTo(m_settings.clearance);
                text += m_plungeLine;
                feedTo(m_settings.drillDepth);
            }
            m_plunged = true;
            m_height = Height::Clearance;
            ++m_motion.paths;
        }
        AppendLine(m_stepping ? m_pathCuts : text, kCut, {m_x, m_y, m_routeFeed});
        if (m_stepping) {
            m_pathLength += TravelDistance(m_pathEnd, m_point, TravelMetric::Euclidean);
            m_pathEnd = m_point;
        } else {
            cutAcross();
        }
        moved();
        return true;
    }

    // Writes the kept cuts of a path once per pass: retract, back to where the path starts,
    // plunge one step deeper; the last pass at the drill depth leaves the tool down at the end.
    void finishPath(std::string& text) {
        if (m_pathCuts.empty())
            return;
        for (std::size_t pass = 0; pass < m_passDepths.size(); ++pass) {
            text += m_clearanceLine;
            rapidTo(m_settings.clearance);
            if (pass > 0) {
                AppendLine(text, kRapid, {m_pathStartX, m_pathStartY});
                m_motion.rapidXY += TravelDistance(m_pathEnd, m_pathStart, m_travel);
            }
            m_passDepth.clear();
            appendNumber(m_passDepth, m_passDepths[pass]);
            AppendLine(text, kPlunge, {m_passDepth, m_plungeFeed});
            feedTo(m_passDepths[pass]);
            text += m_pathCuts;
            m_motion.cut += m_pathLength;
        }
        m_at = m_pathEnd;
        m_xySet = true;
        m_pathCuts.clear();
    }

    // Ends a cut in progress: its passes are written and the tool rises to clearance. True when
    // the tool was down.
    bool liftOut(std::string& text) {
        finishPath(text);
        if (!m_plunged)
            return false;
        text += m_clearanceLine;
        rapidTo(m_settings.clearance);
        m_plunged = false;
        m_height = Height::Clearance;
        return true;
    }

    // Brings the tool up to the clearance when it may be below it (and not in the work).
    void riseToClearance(std::string& text) {
        if (m_height == Height::Clearance)
            return;
        text += m_clearanceLine;
        rapidTo(m_settings.clearance);
        m_height = Height::Clearance;
    }

    void moved() {
        m_lastX = m_x;
        m_lastY = m_y;
        m_here = m_point;
        m_xyKnown = true;
    }

    // The tool never changes while it is down in the work, nor below the clearance.
    bool changeTool(std::string& text, const NCCoord& record, bool isRoute) {
        liftOut(text);
        if (m_height == Height::Retract)
            riseToClearance(text);
        m_afterHit = false;
        return toolChange(text, record, isRoute);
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
            // The tool change lifts to the clearance itself.
            AppendGrblToolChange(text, m_clearanceLine, record.tool->number, m_comment, m_settings);
            rapidTo(m_settings.clearance);
            m_height = Height::Clearance;
        } else {
            AppendToolChange(text, record.tool->number, m_comment);
        }
        ++m_motion.toolChanges;
        return true;
    }

    // Makes p, the machine point of record, the current position; refuses it when it is not a
    // finite number or too far out.
    bool machinePosition(const NCCoord& record, const Point& p) {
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
        m_point = {p.x, p.y};
        return true;
    }

    // The motion the program's lines make, for the estimate. Heights and points reached before
    // any line set them count from there.
    void rapidTo(double z) { moveZ(z, m_motion.rapidZ); }
    void feedTo(double z) { moveZ(z, m_motion.plunge); }
    void moveZ(double z, double& total) {
        if (m_zSet)
            total += std::fabs(z - m_atZ);
        m_atZ = z;
        m_zSet = true;
    }
    void rapidAcross() {
        if (m_xySet)
            m_motion.rapidXY += TravelDistance(m_at, m_point, m_travel);
        m_at = m_point;
        m_xySet = true;
    }
    void cutAcross() {
        if (m_xySet)
            m_motion.cut += TravelDistance(m_at, m_point, TravelMetric::Euclidean);
        m_at = m_point;
        m_xySet = true;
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
    TravelMetric m_travel;
    const std::set<int>& m_excludedTools;
    bool m_grbl;  // grbl's dialect, else LinuxCNC's
    std::string m_clearance, m_retract, m_depth, m_plungeFeed, m_routeFeed;
    std::string m_cycleCode, m_cycleExtra;
    double m_dwell = 0.0;  // seconds each G82 cycle waits at the bottom
    std::string m_x, m_y, m_comment;
    PlanePoint m_point;  // the current position, as m_x and m_y
    std::string m_clearanceLine, m_retractLine, m_plungeLine;
    bool m_lowRetract = false;          // hits of one tool travel below the clearance
    bool m_returnToR = false;           // the program has asked canned cycles to return to R
    bool m_plunged = false;             // the tool is down in the work
    Height m_height = Height::Unknown;  // where the tool is when it is not in the work
    bool m_afterHit = false;            // the last thing written was a hit of this tool
    bool m_xyKnown = false;             // a line has set X and Y
    std::string m_lastX, m_lastY;
    PlanePoint m_here;  // as m_lastX and m_lastY
    bool m_stepping = false;
    std::vector<double> m_passDepths;
    std::string m_pathCuts;  // the cut lines of the path being kept for passes
    std::string m_pathStartX, m_pathStartY, m_passDepth;
    PlanePoint m_pathStart, m_pathEnd;
    double m_pathLength = 0.0;
    ProgramMotion m_motion;
    PlanePoint m_at;  // where the motion so far has taken the tool
    bool m_xySet = false;
    double m_atZ = 0.0;
    bool m_zSet = false;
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
                               {"route step", settings.routeStepping ? settings.routeStep : 1.0},
                               {"retract", RetractHeight(settings)},
                               {"rapid XY speed", RapidXYSpeed(settings)},
                               {"rapid Z speed", RapidZSpeed(settings)},
                               {"tool change time", settings.toolChangeTime}};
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
    const double retract = RetractHeight(settings);
    if (!(retract > 0.0))
        return std::string("The retract height must be above 0 ") + units;
    if (retract > settings.clearance)
        return std::string("The retract height must not be above the clearance");
    if (!(retract > settings.drillDepth))
        return std::string("The retract height must be above the drill depth");
    if (!(settings.plungeSpeed > 0.0))
        return std::string("The plunge speed must be above 0");
    if (!(settings.routeSpeed > 0.0))
        return std::string("The route speed must be above 0");
    if (!(RapidXYSpeed(settings) > 0.0))
        return std::string("The rapid XY speed must be above 0");
    if (!(RapidZSpeed(settings) > 0.0))
        return std::string("The rapid Z speed must be above 0");
    if (settings.toolChangeTime < 0.0)
        return std::string("The tool change time must not be negative");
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
                               TravelMetric travel, const std::set<int>& excludedTools,
                               GCodeDialect dialect) {
    return ProgramWriter(job, settings, drill, route, mapping, travel, excludedTools, dialect)
        .build(drillFilePath);
}

}  // namespace holvane
