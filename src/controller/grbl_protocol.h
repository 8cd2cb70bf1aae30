#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What grbl 1.1 sends and how a program is cut into the lines it takes: toolkit-free and free of
// any input or output, so each rule is tested on its own.
namespace holvane {

// grbl's receive buffer, and what a sender may have unanswered in it (each line counted with
// its LF, after comments and blanks are stripped).
inline constexpr std::size_t kGrblReceiveBuffer = 128;
inline constexpr std::size_t kGrblMostInFlight = 127;
// The most characters grbl's line buffer holds, blanks and comments stripped.
inline constexpr std::size_t kGrblLongestLine = 79;

// grbl's real-time commands, taken out of the stream as they arrive.
inline constexpr char kGrblStatusRequest = '?';
inline constexpr char kGrblFeedHold = '!';
inline constexpr char kGrblCycleStart = '~';
inline constexpr char kGrblSoftReset = 0x18;

using GrblAxes = std::array<double, 3>;

// One status report, "<Idle|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>".
struct GrblStatus {
    std::string state;                // "Idle", "Run", "Hold:0", "Door:1", "Alarm", ...
    std::optional<GrblAxes> machine;  // MPos
    std::optional<GrblAxes> work;     // WPos (when $10 asks for it instead)
    std::optional<GrblAxes> offset;   // WCO, sent only now and then
    double feed = 0.0;
    double speed = 0.0;
};

// The report in line, or none when line is not a well-formed status report.
std::optional<GrblStatus> ParseGrblStatus(std::string_view line);

// What a line from grbl is.
struct GrblReply {
    enum class Kind {
        Ok,       // "ok": a line is answered
        Error,    // "error:N": a line is refused; code is N
        Alarm,    // "ALARM:N"; code is N
        Status,   // "<...>"
        Message,  // "[MSG:...]", "[GC:...]" and other bracketed lines; text is inside
        Banner,   // "Grbl 1.1h ['$' for help]": grbl started afresh; text is the version
        Setting,  // "$N=value"; code is N, value the value
        Other,
    };
    Kind kind = Kind::Other;
    int code = 0;
    double value = 0.0;
    std::string text;
};

// Classifies one line grbl sent (without its line end).
GrblReply ClassifyGrblLine(std::string_view line);

// Whether a banner's version ("1.1h", "1.1f", "3.7") is grbl 1.1 or later.
bool IsGrblVersionUsable(std::string_view version);

// grbl's own words for an error, "error:20 (Unsupported or invalid g-code command found in
// block)"; an unknown number is named as it is.
std::string GrblErrorText(int code);
// Likewise for an alarm: "ALARM:2 (Soft limit: ...)".
std::string GrblAlarmText(int code);
// A state of a status report in words: "Hold:0" is "Hold (ready to resume)".
std::string GrblStateText(std::string_view state);

// One line of a program as it goes to grbl.
struct GrblProgramLine {
    std::size_t number = 0;  // its line in the file, from 1
    std::string text;        // what is sent: comments and blanks stripped, without its LF
    std::string original;    // the line as the file has it, for messages
    // A program pause (M0): the sender stops here, waits until grbl is idle, and goes on when
    // the operator says so, sending afterPause (the line without its M0; often empty).
    bool pause = false;
    std::string afterPause;
    std::string note;  // the line's comment, naming the tool at a tool change
};

// The lines of program to send to grbl: comments ("( )" and ";") and blanks stripped, empty
// lines left out, CR LF taken as one line end. No value, with why in refusal, when a line is
// longer than grbl's line buffer or holds a character grbl would take as a real-time command or
// cannot read.
std::optional<std::vector<GrblProgramLine>> PrepareGrblProgram(std::string_view program,
                                                               std::string& refusal);

// An MDI line as it goes to grbl (stripped as a program line), or no value with why in refusal.
std::optional<std::string> PrepareGrblLine(std::string_view line, std::string& refusal);

// Cuts bytes that arrive in pieces into lines at LF, dropping CR; empty lines are dropped.
class GrblLineSplitter {
public:
    // Adds bytes; the complete lines among them are appended to lines.
    void add(std::string_view bytes, std::vector<std::string>& lines);
    // A line too long for any reply of grbl's is cut here.
    static constexpr std::size_t kLongestReply = 1024;

private:
    std::string m_partial;
};

}  // namespace holvane
