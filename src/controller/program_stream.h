#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What a controller that takes a program line by line (grbl) adds to the controller seam: the
// machine's state in words, the progress of a program, Pause, Resume, Stop and Unlock, and
// events for the operator's log. Toolkit-free and safe to call from any thread; nothing here
// waits for the machine.
namespace holvane {

// Something the operator should read, as one line for the log.
struct MachineEvent {
    enum class Kind {
        Connected,   // the link is up; the text names the firmware, the port and its state
        Refused,     // a port that could not be opened, or that is not grbl
        Note,        // a message of the machine's, an unlock, a program started
        State,       // the machine's state changed: "grbl: Hold (ready to resume)"
        ToolChange,  // the program waits at a tool change: the text is the prompt naming the tool
        Finished,    // the program ran to its end
        Stopped,     // the operator stopped the program
        Failed,      // an error, an alarm, a reset or a lost port ended the program
        Lost,        // the port went away
    };
    Kind kind = Kind::Note;
    std::string text;
};

// Where a program stands.
enum class StreamPhase {
    None,        // no program was started on this link
    Running,     // lines are going out
    Paused,      // held by Pause; Resume goes on
    ToolChange,  // waits at a tool change (an M0) with the machine idle; Resume goes on
    Stopping,    // Stop: waiting for the machine to stand still before it is reset
    Finished,
    Stopped,
    Failed,
};

struct StreamProgress {
    StreamPhase phase = StreamPhase::None;
    std::string path;              // the program file
    std::size_t acknowledged = 0;  // lines the machine has answered
    std::size_t total = 0;         // lines that go to the machine (comments and blanks left out)
    std::chrono::milliseconds elapsed{0};  // since the program started
    // At the rate lines were answered while running; none before the first answer.
    std::optional<std::chrono::milliseconds> remaining;
    std::string prompt;  // at a tool change: what the operator is to do
};

// The machine as the last status report left it.
struct MachineStatus {
    bool reporting = false;  // status reports arrive (the lamp is green)
    std::string state;       // the machine's word: "Idle", "Run", "Hold:0", "Alarm", ...
    std::string stateText;   // in words: "Hold (ready to resume)"
    StreamProgress stream;
    // Resume would go on now (a program paused or at a tool change, or a hold), and Unlock
    // would be sent (an alarm, no program running).
    bool canResume = false;
    bool canUnlock = false;
};

enum class StreamCommand {
    Pause,   // feed hold
    Resume,  // cycle start, or go on after a tool change
    Stop,    // feed hold, wait until the machine stands still, then reset it
    Unlock,  // leave the alarm state
};

class ProgramStream {
public:
    virtual ~ProgramStream() = default;
    virtual MachineStatus status() const = 0;
    // What happened since the last call, oldest first.
    virtual std::vector<MachineEvent> takeEvents() = 0;
    // Starts command and returns at once: an empty text when it is under way, otherwise why it
    // is refused ("grbl is not in alarm"). What comes of it arrives as events.
    virtual std::string command(StreamCommand command) = 0;
};

// "1:05" for 65 seconds, "1:02:03" past an hour.
std::string FormatDuration(std::chrono::milliseconds duration);

}  // namespace holvane
