#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/sim/grbl_gcode.h"

// A stand-in for grbl 1.1h on its board, for tests and demonstrations: its serial line at the
// baud rate, its 128-byte receive buffer that loses what arrives while it is full, the
// real-time bytes picked out as they arrive, one "ok" or "error:N" per line, status reports
// with grbl's WCO and override cadence, its states (Idle, Run, Hold, Jog, Alarm, Check, Home,
// Sleep), feed hold, M0 holds, resets with their banner and alarms, check mode, jogging, soft
// limits and the settings. Motion runs at a constant feed without acceleration.
//
// Time is a number of seconds given by the caller, so tests can run it on a clock of their
// own: receive() takes the host's bytes at a time, run() carries the machine up to a time and
// returns what it sent by then.
namespace holvane::sim {

struct GrblOptions {
    double baud = 115200;         // 10 bits a byte each way; 0: bytes cross at once
    double lineSeconds = 0.0008;  // grbl's time to parse and plan one line
    double timeScale = 1.0;       // motion, dwells and homing run this many times faster
    double bootSeconds = 1.0;     // from power-on (the host opening the port) to the banner
};

class GrblMachine {
public:
    static constexpr std::size_t kReceiveBuffer = 128;
    static constexpr std::size_t kLineBuffer = 80;  // characters a line may hold, minus one
    static constexpr std::size_t kPlannerBlocks = 15;
    // Characters of a line that onLine passes on. grbl itself keeps no more of a line than its
    // line buffer holds and answers an over-long one with error:11 when it ends; a line that
    // never ends costs neither of them more.
    static constexpr std::size_t kLineShown = 1024;
    static constexpr double kNever = std::numeric_limits<double>::infinity();

    explicit GrblMachine(GrblOptions options = {});

    // The board powers up (an Arduino resets when its port opens) at now: what it was doing is
    // forgotten, settings and stored offsets are kept, and the banner follows after
    // bootSeconds. Bytes that arrive meanwhile are lost.
    void powerOn(double now);
    // The host sent bytes at now; they reach grbl one after another at the baud rate.
    void receive(std::string_view bytes, double now);
    // Runs the machine up to now; returns the bytes that left it by then.
    std::string run(double now);
    // The next time something happens without the host: a byte arrives or leaves, a move or a
    // wait ends. kNever when nothing is pending.
    double nextEvent() const;

    // What a test or a window may look at, as of the last run.
    std::string stateName() const;
    Axes machinePosition() const;
    std::size_t lostBytes() const { return m_lost; }
    // Bytes the host sent that are still on their way in, and bytes grbl sent that have not
    // left yet.
    std::size_t incoming() const { return m_wire.size(); }
    std::size_t outgoing() const { return m_out.size(); }
    bool checkMode() const { return m_state == State::Check; }

    // Each line grbl takes from its buffer, as it came (comments and blanks included), cut after
    // kLineShown characters.
    std::function<void(const std::string&)> onLine;
    // Noteworthy things as one line each: "LOST 5 bytes", "RESET", "ALARM:2", "POWER ON".
    std::function<void(const std::string&)> onEvent;

private:
    enum class State { Idle, Run, Hold, Jog, Home, Alarm, Check, Sleep };
    // What the main loop is doing.
    enum class Loop {
        Booting,     // until the banner
        Reading,     // takes characters from the receive buffer
        Parsing,     // a line is being parsed until m_loopUntil
        Executing,   // carries out m_steps, waiting where a step must wait
        AlarmPause,  // grbl's half-second pause after an alarm message
        Critical,    // after a hard or soft limit: nothing but a reset
    };
    struct Block {
        Axes from{}, to{};
        double seconds = 0.0;
        double rate = 0.0;  // mm/min, for the status report
        bool jog = false;
    };
    // One thing a line does, in order; some wait.
    struct Step {
        enum class Kind { Sync, Dwell, Move, Pause, Apply, Reply };
        explicit Step(Kind k) : kind(k) {}
        Kind kind;
        double seconds = 0.0;
        Block block;
        std::function<void()> apply;
        std::string reply;
    };

    void deliver(char byte);
    void realtime(char byte);
    void feedHold();
    void cycleStart();
    void jogCancel();
    void softReset();
    void reinitialize();
    void alarm(int code, bool critical);

    void advanceMotion();
    void startMotion();
    void stopMotionAt(double when);
    Axes positionAt(double when) const;
    bool moving() const { return m_running; }

    void runLoop();
    void readCharacters();
    void executeLine(const std::string& line);
    void executeSystem(const std::string& line);
    void executeGCode(const std::string& line, bool jog);
    bool runSteps();
    void finishLine(const std::string& reply);

    void statusReport();
    std::string settingsReport() const;
    std::string offsetsReport() const;
    std::string axesText(const Axes& axes) const;
    int setSetting(const std::string& line);
    double setting(int number) const { return m_settings.at(number); }
    bool softLimitsOn() const { return setting(20) != 0; }
    bool beyondTravel(const Axes& target) const;
    Block makeBlock(const Axes& from, const GrblMove& move, bool jog) const;

    void send(const std::string& text);
    void event(const std::string& text);

    GrblOptions m_options;
    double m_byteSeconds;
    double m_now = 0.0;

    // The serial line: bytes on their way in, and out with the time each leaves.
    std::deque<std::pair<double, char>> m_wire;
    std::deque<std::pair<double, char>> m_out;
    double m_lastArrival = 0.0;
    double m_lastDeparture = 0.0;
    std::deque<char> m_rx;
    std::size_t m_lost = 0;
    std::size_t m_lostUntold = 0;  // lost bytes not yet reported
    double m_lastLoss = 0.0;

    // The main loop.
    Loop m_loop = Loop::Booting;
    double m_loopUntil = 0.0;
    std::string m_line;     // the line being read, as grbl keeps it
    std::string m_rawLine;  // the same as it came, its first kLineShown characters
    bool m_overflow = false;
    bool m_inParentheses = false;
    bool m_inSemicolon = false;
    std::string m_parsing;  // the line being parsed
    std::deque<Step> m_steps;
    double m_dwellUntil = -1.0;
    bool m_pausing = false;             // an M0 waits for a cycle start
    bool m_resetAfterPause = false;     // the alarm pause ends in a reset
    bool m_criticalAfterPause = false;  // the alarm pause ends in the critical loop
    bool m_statusPending = false;

    // The machine.
    State m_state = State::Idle;
    bool m_holdComplete = false;
    bool m_jogCancel = false;
    std::deque<Block> m_planner;
    bool m_running = false;  // the first block is moving
    double m_blockStart = 0.0;
    double m_stopAt = kNever;  // a hold or a cancel stops the motion then
    Axes m_position{};         // where the machine is when not moving; the first block's start
    double m_spindleSpeed = 0.0;
    int m_spindle = 5;
    bool m_flood = false;

    GrblModal m_modal;
    GrblOffsets m_offsets;
    std::map<int, double> m_settings;
    std::vector<std::string> m_startupLines{"", ""};
    int m_wcoCounter = 0;
    int m_overrideCounter = 0;
};

}  // namespace holvane::sim
