/*
 * Translates grbl's text in both directions. It classifies each line grbl sends (ok, error, alarm,
 * status report, bracketed message, banner, setting) and parses status reports into state,
 * positions, feed and speed. It checks program files and single MDI lines before sending,
 * stripping comments and blanks as grbl does and refusing real-time characters, non-ASCII bytes
 * and overlong lines. GrblLineSplitter turns the incoming byte stream into whole lines and carries
 * an unfinished line between calls to add.
 */
#include "controller/grbl_protocol.h"

#include <cmath>

#include "base/number_text.h"

namespace holvane {
namespace {

// grbl's error and alarm messages (doc/csv/error_codes_en_US.csv, alarm_codes_en_US.csv).
const char* ErrorDescription(int code) {
    // Codes 18, 19 and anything outside 1 to 38 give nullptr, so GrblErrorText then shows only the
    // bare code.
    switch (code) {
        case 1:
            return "G-code words consist of a letter and a value; letter was not found";
        case 2:
            return "Missing the expected G-code word value or numeric value format is not valid";
        case 3:
            return "Grbl '$' system command was not recognized or supported";
        case 4:
            return "Negative value received for an expected positive value";
        case 5:
            return "Homing cycle failure: homing is not enabled via settings";
        case 6:
            return "Minimum step pulse time must be greater than 3 microseconds";
        case 7:
            return "An EEPROM read failed; auto-restoring affected EEPROM to default values";
        case 8:
            return "Grbl '$' command cannot be used unless Grbl is idle";
        case 9:
            return "G-code commands are locked out during alarm or jog state";
        case 10:
            return "Soft limits cannot be enabled without homing also enabled";
        case 11:
            return "Max characters per line exceeded; the line was not executed";
        case 12:
            return "Grbl '$' setting value causes the step rate to exceed the maximum supported";
        case 13:
            return "Safety door detected as opened and door state initiated";
        case 14:
            return "Build info or startup line exceeded EEPROM line length limit";
        case 15:
            return "Jog target exceeds machine travel; the jog was ignored";
        case 16:
            return "Jog command has no '=' or contains prohibited g-code";
        case 17:
            return "Laser mode requires PWM output";
        case 20:
            return "Unsupported or invalid g-code command found in block";
        case 21:
            return "More than one g-code command from the same modal group found in block";
        case 22:
            return "Feed rate has not yet been set or is undefined";
        case 23:
            return "G-code command in block requires an integer value";
        case 24:
            return "More than one g-code command that requires axis words found in block";
        case 25:
            return "Repeated g-code word found in block";
        case 26:
            return "No axis words found in block for g-code command or current modal state "
                   "which requires them";
        case 27:
            return "Line number value is invalid";
        case 28:
            return "G-code command is missing a required value word";
        case 29:
            return "G59.x work coordinate systems are not supported";
        case 30:
            return "G53 only allowed with G0 and G1 motion modes";
        case 31:
            return "Axis words found in block when no command or current modal state uses them";
        case 32:
            return "G2 and G3 arcs require at least one in-plane axis word";
        case 33:
            return "Motion command target is invalid";
        case 34:
            return "Arc radius value is invalid";
        case 35:
            return "G2 and G3 arcs require at least one in-plane offset word";
        case 36:
            return "Unused value words found in block";
        case 37:
            return "G43.1 dynamic tool length offset is not assigned to configured tool length "
                   "axis";
        case 38:
            return "Tool number greater than max supported value";
        default:
            return nullptr;
    }
}

// Only codes 1 to 9 have words; any other code gives nullptr and GrblAlarmText shows just the
// number.
const char* AlarmDescription(int code) {
    switch (code) {
        case 1:
            return "Hard limit triggered; machine position is likely lost, re-homing is "
                   "highly recommended";
        case 2:
            return "Soft limit: G-code motion target exceeds machine travel; machine position "
                   "retained, the alarm may be safely unlocked";
        case 3:
            return "Reset while in motion; machine position is likely lost, re-homing is "
                   "highly recommended";
        case 4:
            return "Probe fail: the probe is not in the expected initial state";
        case 5:
            return "Probe fail: the probe did not contact the workpiece";
        case 6:
            return "Homing fail: the active homing cycle was reset";
        case 7:
            return "Homing fail: safety door was opened during homing";
        case 8:
            return "Homing fail: pull off travel failed to clear the limit switch";
        case 9:
            return "Homing fail: could not find the limit switch within search distances";
        default:
            return nullptr;
    }
}

// Three numbers separated by commas (more axes are ignored).
std::optional<GrblAxes> ParseAxes(std::string_view text) {
    // Each pass takes the text up to the next comma. After the third field anything left is
    // ignored, so "1,2,3,4" gives (1,2,3). A non-numeric or non-finite field rejects the whole
    // set.
    GrblAxes axes{};
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t comma = text.find(',');
        const std::string_view field = text.substr(0, comma);
        if (!ParseWholeDecimal(field, axes[axis]) || !std::isfinite(axes[axis]))
            return std::nullopt;
        // No comma before the third field means fewer than three numbers: "1,2" fails here at the
        // second field.
        if (comma == std::string_view::npos) {
            if (axis != 2)
                return std::nullopt;
            text = {};
        } else {
            text = text.substr(comma + 1);
        }
    }
    return axes;
}

// These characters act on grbl the moment it receives them rather than being queued with the line,
// so Strip refuses them inside program text.
bool IsRealTime(char c) {
    return c == kGrblStatusRequest || c == kGrblFeedHold || c == kGrblCycleStart;
}

// A G-code word "M0" or "M00" (and not "M01", "M03", "M0.5").
bool IsPauseWord(std::string_view text, std::size_t at, std::size_t& end) {
    // "M00X1" at 0 matches with end 3; "M01" and "M0.5" fail on the character after the zeros;
    // "M3" fails because it has no zero at all. Any number of zeros is accepted, so "M000" matches
    // too.
    if (at >= text.size() || (text[at] != 'M' && text[at] != 'm'))
        return false;
    std::size_t i = at + 1;
    std::size_t digits = 0;
    while (i < text.size() && text[i] == '0') {
        ++i;
        ++digits;
    }
    if (digits == 0 || (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')))
        return false;
    end = i;
    return true;
}

// A stripped line: comments and everything at or below a blank removed, as grbl does.
struct Stripped {
    std::string text;
    std::string comment;
    bool badCharacter = false;
    char bad = 0;
};

// "G1 X10 (cut) ; fast" gives text "G1X10" and comment "cut". Only the first comment,
// parenthesised or after ';', becomes the comment, and a ';' ends the line. Characters inside
// comments are never checked, so a '?' or a non-ASCII byte there is allowed.
Stripped Strip(std::string_view line) {
    Stripped out;
    bool inParentheses = false;
    bool commentTaken = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inParentheses) {
            if (c == ')') {
                inParentheses = false;
                // Marking the comment as taken here stops a later "(...)" or ";" from replacing or
                // extending the first comment.
                commentTaken = true;
            } else if (!commentTaken) {
                out.comment += c;
            }
            continue;
        }
        if (c == '(') {
            inParentheses = true;
            continue;
        }
        if (c == ';') {
            if (!commentTaken) {
                out.comment = std::string(line.substr(i + 1));
                commentTaken = true;
            }
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // Blanks and control bytes are dropped rather than kept, so the stripped text has no
        // spaces at all.
        if (byte <= ' ')
            continue;
        // Only the first bad character is remembered for the refusal message, but scanning
        // continues so the comment is still collected.
        if (IsRealTime(c) || byte >= 0x7f) {
            if (!out.badCharacter) {
                out.badCharacter = true;
                out.bad = c;
            }
            continue;
        }
        out.text += c;
    }
    out.comment = std::string(TrimBlanks(out.comment));
    return out;
}

std::string Describe(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x7f)
        return "a byte that is not plain ASCII";
    return std::string("'") + c + "', which grbl takes as a real-time command";
}

}  // namespace

// "<Idle|MPos:1.000,2.000,3.000|FS:0,0>" gives state "Idle", machine (1,2,3), feed 0 and speed 0.
// The first field is the state and must not be empty; fields without a colon and unknown names are
// skipped.
std::optional<GrblStatus> ParseGrblStatus(std::string_view line) {
    if (line.size() < 3 || line.front() != '<' || line.back() != '>')
        return std::nullopt;
    line = line.substr(1, line.size() - 2);
    GrblStatus status;
    bool first = true;
    while (!line.empty() || first) {
        const std::size_t bar = line.find('|');
        const std::string_view field = line.substr(0, bar);
        // A trailing '|' leaves nothing behind it, so the loop ends instead of reading an empty
        // field.
        line = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 1);
        if (first) {
            if (field.empty())
                return std::nullopt;
            status.state = std::string(field);
            first = false;
            continue;
        }
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = field.substr(colon + 1);
        if (name == "MPos" || name == "WPos" || name == "WCO") {
            const std::optional<GrblAxes> axes = ParseAxes(value);
            // One malformed position field rejects the whole report, not just that field.
            if (!axes)
                return std::nullopt;
            (name == "MPos" ? status.machine : name == "WPos" ? status.work : status.offset) = axes;
        } else if (name == "FS" || name == "F") {
            const std::size_t comma = value.find(',');
            ParseWholeDecimal(value.substr(0, comma), status.feed);
            if (comma != std::string_view::npos)
                ParseWholeDecimal(value.substr(comma + 1), status.speed);
        }
    }
    // A report needs MPos or WPos; a WCO on its own is not enough to give a position.
    if (!status.machine && !status.work)
        return std::nullopt;
    return status;
}

// Branches are tried in order and the first match wins. "error:" or "ALARM:" followed by anything
// but a whole number falls through the other tests and ends up as Other with the full line as its
// text.
GrblReply ClassifyGrblLine(std::string_view line) {
    GrblReply reply;
    // Fractions, negatives and values above a million are refused so that the cast to int cannot
    // overflow: "9" gives 9, "1.5" fails.
    auto number = [](std::string_view text, int& code) {
        double value = 0.0;
        if (!ParseWholeDecimal(text, value) || value != std::trunc(value) || value < 0 ||
            value > 1e6)
            return false;
        code = static_cast<int>(value);
        return true;
    };
    if (line == "ok") {
        reply.kind = GrblReply::Kind::Ok;
    } else if (line.rfind("error:", 0) == 0 && number(line.substr(6), reply.code)) {
        reply.kind = GrblReply::Kind::Error;
    } else if (line.rfind("ALARM:", 0) == 0 && number(line.substr(6), reply.code)) {
        reply.kind = GrblReply::Kind::Alarm;
    } else if (ParseGrblStatus(line)) {
        reply.kind = GrblReply::Kind::Status;
    } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        reply.kind = GrblReply::Kind::Message;
        reply.text = std::string(line.substr(1, line.size() - 2));
        if (reply.text.rfind("MSG:", 0) == 0)
            reply.text.erase(0, 4);
    } else if (line.rfind("Grbl ", 0) == 0 || line.rfind("GrblHAL ", 0) == 0) {
        reply.kind = GrblReply::Kind::Banner;
        // The version is the word after the first space: "Grbl 1.1h ['$' for help]" gives "1.1h".
        const std::string_view rest = line.substr(line.find(' ') + 1);
        reply.text = std::string(rest.substr(0, rest.find(' ')));
    } else if (line.size() > 1 && line[0] == '$') {
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && number(line.substr(1, equals - 1), reply.code) &&
            ParseWholeDecimal(line.substr(equals + 1), reply.value)) {
            reply.kind = GrblReply::Kind::Setting;
        }
    }
    if (reply.kind == GrblReply::Kind::Other)
        reply.text = std::string(line);
    return reply;
}

// "1.1h" reads major 1 and minor 1 and is usable; "0.9j" is not; "1.10" gives minor 10 and passes.
// "1." and versions without a point fail.
bool IsGrblVersionUsable(std::string_view version) {
    double major = 0.0;
    const std::size_t point = version.find('.');
    if (point == std::string_view::npos || !ParseWholeDecimal(version.substr(0, point), major))
        return false;
    std::size_t end = point + 1;
    // Only the digits right after the point count as the minor number, so a letter suffix such as
    // 'h' is ignored.
    while (end < version.size() && version[end] >= '0' && version[end] <= '9')
        ++end;
    double minor = 0.0;
    if (end == point + 1 || !ParseWholeDecimal(version.substr(point + 1, end - point - 1), minor))
        return false;
    return major > 1 || (major == 1 && minor >= 1);
}

std::string GrblErrorText(int code) {
    const char* description = ErrorDescription(code);
    return "error:" + std::to_string(code) +
           (description ? std::string(" (") + description + ")" : std::string());
}

std::string GrblAlarmText(int code) {
    const char* description = AlarmDescription(code);
    return "ALARM:" + std::to_string(code) +
           (description ? std::string(" (") + description + ")" : std::string());
}

std::string GrblStateText(std::string_view state) {
    struct Known {
        const char* state;
        const char* words;
    };
    static const Known kKnown[] = {
        {"Idle", "Idle"},
        {"Run", "Run (running)"},
        {"Hold:0", "Hold (ready to resume)"},
        {"Hold:1", "Hold (coming to a stop)"},
        {"Hold", "Hold"},
        {"Jog", "Jog (jogging)"},
        {"Alarm", "Alarm (locked: unlock or home it)"},
        {"Door:0", "Door (closed, ready to resume)"},
        {"Door:1", "Door (machine stopped, door ajar)"},
        {"Door:2", "Door (door opened, parking)"},
        {"Door:3", "Door (door closed, restoring)"},
        {"Door", "Door (safety door)"},
        {"Check", "Check (check mode: nothing moves)"},
        {"Home", "Home (homing)"},
        {"Sleep", "Sleep"},
    };
    // Matching is exact, so "Hold:0" gets its own words and an unlisted substate such as "Hold:3"
    // comes back unchanged.
    for (const Known& known : kKnown) {
        if (state == known.state)
            return known.words;
    }
    return std::string(state);
}

// Lines are counted by LF from 1, so CR-separated pieces of one line share its number. Blank and
// comment-only pieces make no entry but still use up their number. "G0 X1\r\n(c)\nM0 X2" gives
// entries numbered 1 and 3. The first bad piece refuses the whole program, and refusal is written
// only then.
std::optional<std::vector<GrblProgramLine>> PrepareGrblProgram(std::string_view program,
                                                               std::string& refusal) {
    std::vector<GrblProgramLine> lines;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < program.size()) {
        std::size_t end = program.find('\n', start);
        // A final line without LF still counts; a trailing LF adds no empty line because start
        // then equals the size.
        if (end == std::string_view::npos)
            end = program.size();
        ++number;
        std::string_view text = program.substr(start, end - start);
        start = end + 1;
        // grbl also ends a line at CR; CR LF is one line end.
        while (!text.empty()) {
            const std::size_t cr = text.find('\r');
            const std::string_view piece = text.substr(0, cr);
            text = cr == std::string_view::npos ? std::string_view() : text.substr(cr + 1);
            const Stripped stripped = Strip(piece);
            if (stripped.badCharacter) {
                refusal = "Line " + std::to_string(number) + " holds " + Describe(stripped.bad);
                return std::nullopt;
            }
            // Length is measured after stripping, so comments and blanks never count toward the
            // limit.
            if (stripped.text.size() > kGrblLongestLine) {
                refusal = "Line " + std::to_string(number) + " is longer than the " +
                          std::to_string(kGrblLongestLine) + " characters grbl takes";
                return std::nullopt;
            }
            if (stripped.text.empty())
                continue;
            GrblProgramLine line;
            line.number = number;
            line.text = stripped.text;
            line.original = std::string(TrimBlanks(piece));
            line.note = stripped.comment;
            // Every position is tried, so an M0 or M00 anywhere in the line is found. afterPause
            // is the line with just that word removed: "M0X2" gives "X2".
            for (std::size_t at = 0; at < line.text.size(); ++at) {
                std::size_t wordEnd = 0;
                if (IsPauseWord(line.text, at, wordEnd)) {
                    line.pause = true;
                    line.afterPause = line.text.substr(0, at) + line.text.substr(wordEnd);
                    break;
                }
            }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Unlike program lines, any control character but tab is refused here, CR and LF included, so the
// text cannot hold more than one line. A comment-only line is not refused and comes back as an
// empty string.
std::optional<std::string> PrepareGrblLine(std::string_view line, std::string& refusal) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t') {
            refusal = "refused text with a control character";
            return std::nullopt;
        }
    }
    const Stripped stripped = Strip(line);
    if (stripped.badCharacter) {
        refusal = "refused a line holding " + Describe(stripped.bad);
        return std::nullopt;
    }
    if (stripped.text.size() > kGrblLongestLine) {
        refusal = "refused a line longer than the " + std::to_string(kGrblLongestLine) +
                  " characters grbl takes";
        return std::nullopt;
    }
    return stripped.text;
}

// Bytes may end anywhere inside a line, so the unfinished part stays in m_partial until a later
// LF. CR is ignored, empty lines are dropped, and characters past kLongestReply are discarded
// until the next LF.
void GrblLineSplitter::add(std::string_view bytes, std::vector<std::string>& lines) {
    for (const char c : bytes) {
        if (c == '\n') {
            if (!m_partial.empty())
                lines.push_back(std::move(m_partial));
            // A moved-from string is left valid but unspecified, so it is cleared before it
            // collects the next line.
            m_partial.clear();
        } else if (c != '\r') {
            if (m_partial.size() < kLongestReply)
                m_partial += c;
        }
    }
}

}  // namespace holvane
