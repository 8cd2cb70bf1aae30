/*
 * Simulates grbl's board on a clock the caller gives. Host bytes wait on m_wire with their arrival
 * times, and run() feeds them one at a time to deliver(). deliver() handles a real-time byte at
 * once or puts it in the receive buffer. runLoop() takes a line from that buffer and waits
 * lineSeconds. executeLine() then turns the line into a deque of Steps, and runSteps() carries
 * them out, waiting for planner room, dwells, holds and syncs. Moves go into m_planner, whose
 * front block advanceMotion() plays out linearly in time; send() stamps every reply byte with a
 * departure time, and run() returns those that have left.
 */
#include "tools/sim/grbl_machine.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"

namespace holvane::sim {
namespace {

// Real-time bytes: deliver() hands these, and every byte of 0x80 or above, straight to realtime()
// without buffering them.
constexpr char kStatusRequest = '?';
constexpr char kFeedHold = '!';
constexpr char kCycleStart = '~';
constexpr char kReset = 0x18;
constexpr unsigned char kJogCancel = 0x85;

// Sent by reinitialize() at the end of boot and after each reset.
constexpr const char* kBanner = "\r\nGrbl 1.1h ['$' for help]\r\n";
// Follows the banner when the machine comes back in Alarm or Sleep.
constexpr const char* kUnlockHint = "[MSG:'$H'|'$X' to unlock]\r\n";
constexpr double kMillimetresPerInch = 25.4;
// grbl pauses this long after printing an alarm, so the message leaves before anything else.
constexpr double kAlarmPauseSeconds = 0.5;
// Without acceleration, a held or cancelled motion coasts this long before it stands still.
constexpr double kStopSeconds = 0.1;
// Status reports between work offsets and between override values: idle and busy.
constexpr int kWcoIdle = 10, kWcoBusy = 30, kOverrideIdle = 10, kOverrideBusy = 20;

// The settings of a fresh grbl 1.1h (defaults.h, generic machine); those that are whole
// numbers are written without decimals.
const std::map<int, double> kDefaultSettings = {
    {0, 10},     {1, 25},      {2, 0},       {3, 0},       {4, 0},       {5, 0},       {6, 0},
    {10, 1},     {11, 0.010},  {12, 0.002},  {13, 0},      {20, 0},      {21, 0},      {22, 0},
    {23, 0},     {24, 25.0},   {25, 500.0},  {26, 250},    {27, 1.0},    {30, 1000},   {31, 0},
    {32, 0},     {100, 250.0}, {101, 250.0}, {102, 250.0}, {110, 500.0}, {111, 500.0}, {112, 500.0},
    {120, 10.0}, {121, 10.0},  {122, 10.0},  {130, 200.0}, {131, 200.0}, {132, 200.0}};

// True for the settings stored and printed as whole numbers: 0 to 10, 13, 20 to 23, 26 and 30 to
// 32. setSetting() truncates their values and settingsReport() prints them without decimals, so
// $26=250.7 is kept as 250.
bool WholeSetting(int number) {
    return number <= 10 || number == 13 || (number >= 20 && number <= 23) || number == 26 ||
           (number >= 30 && number <= 32);
}

// Straight-line distance over the three axes, in the units of the positions given.
double Length(const Axes& from, const Axes& to) {
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        sum += (to[axis] - from[axis]) * (to[axis] - from[axis]);
    return std::sqrt(sum);
}

}  // namespace

GrblMachine::GrblMachine(GrblOptions options)
    : m_options(options),
      m_byteSeconds(options.baud > 0 ? 10.0 / options.baud : 0.0),
      m_settings(kDefaultSettings) {
    // kNever keeps nextEvent() and run() from waking for the boot loop before powerOn() sets a
    // real boot time.
    m_loopUntil = kNever;  // off until powered
}

void GrblMachine::event(const std::string& text) {
    if (onEvent)
        onEvent(text);
}

// Each byte leaves no sooner than now and no sooner than the byte before it has finished, so
// replies queue behind each other at the baud rate. For example, two bytes sent at 1.0 s with
// 0.001 s a byte leave at 1.001 and 1.002.
void GrblMachine::send(const std::string& text) {
    for (const char c : text) {
        m_lastDeparture = std::max(m_now, m_lastDeparture) + m_byteSeconds;
        m_out.emplace_back(m_lastDeparture, c);
    }
}

void GrblMachine::powerOn(double now) {
    // m_now only moves forward, so a powerOn() earlier than the last run() starts at the later
    // time.
    m_now = std::max(m_now, now);
    // The wire, buffers, planner and steps are cleared and the position is zeroed; settings,
    // stored offsets and startup lines are left as they were.
    m_wire.clear();
    m_out.clear();
    m_lastArrival = m_lastDeparture = m_now;
    m_rx.clear();
    m_planner.clear();
    m_running = false;
    m_stopAt = kNever;
    m_position = {};
    m_steps.clear();
    // With homing on ($22) the machine boots locked in Alarm; reinitialize() then adds the unlock
    // hint, because it sees Alarm as the prior state.
    m_state = setting(22) != 0 ? State::Alarm : State::Idle;
    m_loop = Loop::Booting;
    m_loopUntil = m_now + m_options.bootSeconds;
    event("POWER ON");
}

// Each byte is stamped with the time it finishes arriving. A burst sent while earlier bytes are
// still crossing waits behind them, as send() does for replies.
void GrblMachine::receive(std::string_view bytes, double now) {
    for (const char c : bytes) {
        m_lastArrival = std::max(now, m_lastArrival) + m_byteSeconds;
        m_wire.emplace_back(m_lastArrival, c);
    }
}

// The earliest of these: the next byte in or out, the end of a boot, alarm pause or parse delay, a
// dwell's end, and the end or stop time of the moving block. A caller can step its clock to this
// time and call run() there.
double GrblMachine::nextEvent() const {
    double next = kNever;
    if (!m_wire.empty())
        next = std::min(next, m_wire.front().first);
    if (!m_out.empty())
        next = std::min(next, m_out.front().first);
    if (m_loop == Loop::Booting || m_loop == Loop::AlarmPause || m_loop == Loop::Parsing)
        next = std::min(next, m_loopUntil);
    if (m_loop == Loop::Executing && m_dwellUntil >= 0)
        next = std::min(next, m_dwellUntil);
    if (m_running)
        next = std::min({next, m_blockStart + m_planner.front().seconds, m_stopAt});
    return next;
}

// Steps from event to event, in time order, up to now. A status request that arrives mid-move
// therefore sees the position at its own arrival time. Outgoing bytes are not events here; they
// are only collected at the end.
std::string GrblMachine::run(double now) {
    const std::size_t lostBefore = m_lost;
    for (;;) {
        double next = kNever;
        if (!m_wire.empty())
            next = m_wire.front().first;
        if (m_loop == Loop::Booting || m_loop == Loop::AlarmPause || m_loop == Loop::Parsing)
            next = std::min(next, m_loopUntil);
        if (m_loop == Loop::Executing && m_dwellUntil >= 0)
            next = std::min(next, m_dwellUntil);
        if (m_running)
            next = std::min({next, m_blockStart + m_planner.front().seconds, m_stopAt});
        if (next > now)
            break;
        // An event already in the past does not move m_now back.
        m_now = std::max(m_now, next);
        advanceMotion();
        runLoop();
        // One byte at a time, so the main loop takes each as it would between two bytes.
        while (!m_wire.empty() && m_wire.front().first <= m_now) {
            const char byte = m_wire.front().second;
            m_wire.pop_front();
            deliver(byte);
            advanceMotion();
            runLoop();
        }
    }
    // This final catch-up brings motion and the loop exactly to now, so states and positions read
    // afterwards hold as of now.
    m_now = std::max(m_now, now);
    advanceMotion();
    runLoop();
    // A burst of losses is told once, when no more have come for a while.
    if (m_lost > lostBefore) {
        m_lostUntold += m_lost - lostBefore;
        m_lastLoss = m_now;
    }
    if (m_lostUntold > 0 && m_now - m_lastLoss >= 0.05) {
        event("LOST " + std::to_string(m_lostUntold) + " bytes: the receive buffer was full");
        m_lostUntold = 0;
    }
    std::string sent;
    // Only bytes whose departure time has come leave; the rest stay for a later run().
    while (!m_out.empty() && m_out.front().first <= now) {
        sent += m_out.front().second;
        m_out.pop_front();
    }
    return sent;
}

// ---- the serial interrupt ----

void GrblMachine::deliver(char byte) {
    // While booting, every byte is lost, real-time ones included.
    if (m_loop == Loop::Booting) {
        ++m_lost;  // the boot loader has the line
        return;
    }
    const auto u = static_cast<unsigned char>(byte);
    // Real-time bytes never take room in the receive buffer and are handled at once, even in the
    // middle of a line.
    if (byte == kStatusRequest || byte == kFeedHold || byte == kCycleStart || byte == kReset ||
        u >= 0x80) {
        realtime(byte);
        return;
    }
    // A full buffer drops the byte and counts it, so the line it belonged to reaches the parser
    // with a gap.
    if (m_rx.size() >= kReceiveBuffer) {
        ++m_lost;
        return;
    }
    m_rx.push_back(byte);
}

void GrblMachine::realtime(char byte) {
    // A reset is taken in every loop state, Critical included; in Critical every other real-time
    // byte is ignored.
    if (byte == kReset) {
        softReset();
        return;
    }
    if (m_loop == Loop::Critical)
        return;  // nothing but a reset, not even a status report
    switch (byte) {
        case kStatusRequest:
            // During the alarm pause a status request is remembered and answered when the pause
            // ends, so the report follows the alarm message.
            if (m_loop == Loop::AlarmPause) {
                m_statusPending = true;
            } else {
                statusReport();
            }
            break;
        case kFeedHold:
            feedHold();
            break;
        case kCycleStart:
            cycleStart();
            break;
        default:
            if (static_cast<unsigned char>(byte) == kJogCancel)
                jogCancel();
            // The overrides and the safety door this machine does not have.
            break;
    }
}

void GrblMachine::feedHold() {
    // From Run, a moving machine coasts kStopSeconds, scaled by timeScale, and reports Hold:1
    // until stopMotionAt() marks the hold complete; between blocks it holds at once. From Idle it
    // enters a complete hold with nothing to resume. In Jog a hold cancels the jog.
    switch (m_state) {
        case State::Run:
            m_state = State::Hold;
            m_holdComplete = !m_running;
            if (m_running)
                m_stopAt = std::min(m_stopAt, m_now + kStopSeconds / m_options.timeScale);
            break;
        case State::Jog:
            jogCancel();
            break;
        case State::Idle:
            m_state = State::Hold;
            m_holdComplete = true;
            break;
        default:
            break;  // Alarm, Check mode, Home, Sleep, and a hold already on
    }
}

void GrblMachine::cycleStart() {
    // Acts only on a complete hold. With blocks left it resumes from the front block's stored
    // remainder; with none it returns to Idle. Leaving Hold also releases an M0 pause, because
    // runSteps() waits only while the state is Hold.
    if (m_state != State::Hold || !m_holdComplete)
        return;
    m_holdComplete = false;
    if (m_planner.empty()) {
        m_state = State::Idle;
    } else {
        m_state = State::Run;
        startMotion();
    }
}

void GrblMachine::jogCancel() {
    // A second cancel while the first is still stopping does nothing. A moving jog stops after
    // kStopSeconds, and stopMotionAt() or advanceMotion() then empties the planner; a jog not yet
    // moving is dropped here.
    if (m_state != State::Jog || m_jogCancel)
        return;
    m_jogCancel = true;
    if (m_running) {
        m_stopAt = std::min(m_stopAt, m_now + kStopSeconds / m_options.timeScale);
    } else {
        m_planner.clear();
        m_jogCancel = false;
        m_state = State::Idle;
        // The parser takes the position where the machine stands, so the next move starts from
        // there.
        m_modal.position = m_position;
    }
}

void GrblMachine::softReset() {
    event("RESET");
    // During boot a reset only raises the event. In Critical it brings the machine back, and
    // during an alarm pause it does nothing. Otherwise motion stops dead: if the machine was
    // moving, a non-critical ALARM:3 comes first and the reset follows when the alarm pause ends.
    if (m_loop == Loop::Booting)
        return;
    if (m_loop == Loop::Critical) {
        reinitialize();
        return;
    }
    if (m_loop == Loop::AlarmPause)
        return;  // a reset is already on its way, or a limit alarm ignores it until it is out
    // A hold that is still coasting counts as motion; a complete hold does not.
    const bool inMotion = m_state == State::Run || m_state == State::Jog ||
                          m_state == State::Home || (m_state == State::Hold && !m_holdComplete);
    if (m_running) {
        // The position is frozen at this instant before the planner is cleared, since positionAt()
        // reads the front block.
        m_position = positionAt(m_now);
        m_running = false;
    }
    m_planner.clear();
    m_stopAt = kNever;
    if (inMotion) {
        // Stopped dead: the position may be lost.
        alarm(3, false);
        // Set after alarm(), which clears this flag.
        m_resetAfterPause = true;
        return;
    }
    reinitialize();
}

void GrblMachine::alarm(int code, bool critical) {
    // Drops the line being executed, sends the message and starts the half-second pause. runLoop()
    // then goes to Critical if critical is set, and otherwise back to Reading. softReset() sets
    // m_resetAfterPause after this call when a reset should follow.
    m_state = State::Alarm;
    m_steps.clear();
    m_dwellUntil = -1;
    send("ALARM:" + std::to_string(code) + "\r\n");
    event("ALARM:" + std::to_string(code));
    m_loop = Loop::AlarmPause;
    m_loopUntil = m_now + kAlarmPauseSeconds;
    m_criticalAfterPause = critical;
    m_resetAfterPause = false;
}

void GrblMachine::reinitialize() {
    // Returns the main loop to Reading with empty buffers, no steps, no motion and a fresh parser
    // state, then sends the banner. The prior state decides the new one: Alarm and Sleep come back
    // as Alarm with the unlock hint, and any other state as Idle. Settings, stored offsets,
    // startup lines and the machine position stay.
    const State prior = m_state;
    m_rx.clear();
    m_line.clear();
    m_rawLine.clear();
    m_overflow = m_inParentheses = m_inSemicolon = false;
    m_steps.clear();
    m_dwellUntil = -1;
    m_pausing = false;
    m_statusPending = false;
    if (m_running)
        m_position = positionAt(m_now);
    m_planner.clear();
    m_running = false;
    m_stopAt = kNever;
    m_holdComplete = m_jogCancel = false;
    // The parser starts afresh where the machine stands; G92 and the tool offset are gone.
    m_modal = GrblModal{};
    m_modal.position = m_position;
    // Spindle mode 5 with speed 0 is what statusReport() and the Apply steps treat as a stopped
    // spindle.
    m_spindle = 5;
    m_spindleSpeed = 0.0;
    m_flood = false;
    // With both counters at zero, the next status report carries WCO, and the report after it
    // carries the overrides.
    m_wcoCounter = m_overrideCounter = 0;
    send(kBanner);
    if (prior == State::Alarm || prior == State::Sleep) {
        m_state = State::Alarm;
        send(kUnlockHint);
    } else {
        m_state = State::Idle;
    }
    m_loop = Loop::Reading;
}

// ---- motion ----

Axes GrblMachine::positionAt(double when) const {
    // Interpolates linearly along the front block from m_blockStart. Times outside the block clamp
    // to its ends, and a block of zero seconds counts as finished. For example, a block from X 0
    // to X -10 lasting 2 s gives X = -2.5 at 0.5 s after its start.
    if (!m_running || m_planner.empty())
        return m_position;
    const Block& block = m_planner.front();
    const double f =
        block.seconds > 0 ? std::clamp((when - m_blockStart) / block.seconds, 0.0, 1.0) : 1.0;
    Axes at{};
    for (int axis = 0; axis < 3; ++axis)
        at[axis] = block.from[axis] + (block.to[axis] - block.from[axis]) * f;
    return at;
}

void GrblMachine::startMotion() {
    // Starts the front block at m_now if nothing is moving. From Idle, the front block's jog flag
    // chooses Jog or Run. In Hold, Alarm, Check or Sleep the block stays queued and nothing moves.
    if (m_running || m_planner.empty())
        return;
    if (m_state == State::Idle)
        m_state = m_planner.front().jog ? State::Jog : State::Run;
    if (m_state != State::Run && m_state != State::Jog && m_state != State::Home)
        return;
    m_running = true;
    m_blockStart = m_now;
    // m_position is kept equal to the start of the moving block, which softReset() and
    // reinitialize() rely on when they freeze it.
    m_position = m_planner.front().from;
}

void GrblMachine::stopMotionAt(double when) {
    // The first block stops part way; what is left of it waits for a cycle start.
    Block& block = m_planner.front();
    const Axes at = positionAt(when);
    const double left = m_blockStart + block.seconds - when;
    block.from = at;
    block.seconds = std::max(0.0, left);
    m_position = at;
    m_running = false;
    m_stopAt = kNever;
    if (m_jogCancel) {
        m_planner.clear();
        m_jogCancel = false;
        m_state = State::Idle;
        m_modal.position = m_position;
    } else {
        m_holdComplete = true;
    }
}

void GrblMachine::advanceMotion() {
    // Plays out finished blocks in order. Each block ended by m_now sets the position to its end,
    // and the next block starts at that end time rather than at m_now, so no time is lost between
    // blocks.
    while (m_running) {
        const Block& block = m_planner.front();
        const double end = m_blockStart + block.seconds;
        // A stop at or after this block's end lets the block finish; the stop then applies to the
        // next block, or completes the hold below when the planner runs dry.
        if (m_stopAt < end && m_stopAt <= m_now) {
            stopMotionAt(m_stopAt);
            return;
        }
        if (end > m_now)
            return;
        m_position = block.to;
        m_planner.pop_front();
        m_blockStart = end;
        if (!m_planner.empty())
            continue;
        m_running = false;
        if (m_stopAt != kNever) {
            // The last move ended while the machine was coming to a stop.
            m_stopAt = kNever;
            if (m_jogCancel) {
                m_jogCancel = false;
                m_state = State::Idle;
            } else {
                m_holdComplete = true;
            }
        } else if (m_state == State::Run || m_state == State::Jog || m_state == State::Home) {
            m_state = State::Idle;
        }
    }
}

// The time is move.minutes when the move gives one. Otherwise the slowest axis at its maximum rate
// (settings 110 to 112) sets a floor, and a feed can only make it longer. For example, 100 mm on X
// alone at F1000 with a rate of 500 takes max(0.2, 0.1) = 0.2 min, which is 12 s at timeScale 1.
GrblMachine::Block GrblMachine::makeBlock(const Axes& from, const GrblMove& move, bool jog) const {
    Block block;
    block.from = from;
    block.to = move.target;
    block.jog = jog;
    const double length = Length(from, move.target);
    double minutes = 0.0;
    if (move.minutes > 0) {
        minutes = move.minutes;
    } else {
        // No axis faster than its maximum rate; a rapid at exactly that.
        for (int axis = 0; axis < 3; ++axis)
            minutes =
                std::max(minutes, std::fabs(move.target[axis] - from[axis]) / setting(110 + axis));
        if (move.feed > 0)
            minutes = std::max(minutes, length / move.feed);
    }
    // The effective mm/min along the path, 500 in the example above, shown by status reports.
    block.rate = minutes > 0 ? length / minutes : 0.0;
    block.seconds = minutes * 60.0 / m_options.timeScale;
    return block;
}

bool GrblMachine::beyondTravel(const Axes& target) const {
    // Machine space runs from 0 down to minus the maximum travel.
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis must stay within [-travel, 0], with travel taken from settings 130 to 132.
        // With the default of 200, X = -200 is inside and X = -200.001 is not.
        if (target[axis] > 0.0 || target[axis] < -setting(130 + axis))
            return true;
    }
    return false;
}

// ---- the main loop ----

void GrblMachine::runLoop() {
    // Runs the main loop's state machine until a state has to wait for time or bytes. Booting and
    // AlarmPause wait for m_loopUntil. Parsing waits lineSeconds, then executes the line.
    // Executing runs steps until one blocks, Reading takes buffered characters, and Critical waits
    // for a reset.
    for (;;) {
        switch (m_loop) {
            case Loop::Booting:
                if (m_now < m_loopUntil)
                    return;
                // The state is set before reinitialize() so that its prior-state rule gives Alarm
                // and the unlock hint when homing is on.
                m_state = setting(22) != 0 ? State::Alarm : State::Idle;
                reinitialize();
                break;
            case Loop::AlarmPause:
                if (m_now < m_loopUntil)
                    return;
                if (m_criticalAfterPause) {
                    send("[MSG:Reset to continue]\r\n");
                    m_loop = Loop::Critical;
                    return;
                }
                // A reset that came during motion is carried out now, after its alarm message has
                // left.
                if (m_resetAfterPause) {
                    reinitialize();
                } else {
                    m_loop = Loop::Reading;
                }
                if (m_statusPending) {
                    m_statusPending = false;
                    statusReport();
                }
                break;
            case Loop::Critical:
                return;
            case Loop::Parsing: {
                if (m_now < m_loopUntil)
                    return;
                m_loop = Loop::Executing;
                const std::string line = std::move(m_parsing);
                m_parsing.clear();
                executeLine(line);
                break;
            }
            case Loop::Executing:
                if (!runSteps())
                    return;
                break;
            case Loop::Reading:
                if (m_rx.empty())
                    return;
                readCharacters();
                break;
        }
    }
}

void GrblMachine::readCharacters() {
    // Stops at the end of a line and leaves the rest of the buffer for after that line is
    // executed. CR and LF each end a line, so CRLF gives a second, empty line, answered with its
    // own ok.
    while (!m_rx.empty()) {
        const char c = m_rx.front();
        m_rx.pop_front();
        if (c == '\n' || c == '\r') {
            if (onLine)
                onLine(m_rawLine);
            // An over-long line reaches the parser as a single NUL character, which executeLine()
            // answers with error:11.
            m_parsing = m_overflow ? std::string(1, '\0') : m_line;
            m_line.clear();
            m_rawLine.clear();
            m_overflow = m_inParentheses = m_inSemicolon = false;
            m_loop = Loop::Parsing;
            m_loopUntil = m_now + m_options.lineSeconds;
            return;
        }
        if (m_rawLine.size() < kLineShown)
            m_rawLine += c;
        // grbl drops blanks, control characters and comments, and capitalises letters.
        if (m_inParentheses || m_inSemicolon || m_overflow) {
            if (c == ')' && m_inParentheses)
                m_inParentheses = false;
        } else if (static_cast<unsigned char>(c) <= ' ' || c == '/') {
        } else if (c == '(') {
            m_inParentheses = true;
        } else if (c == ';') {
            m_inSemicolon = true;
        } else if (m_line.size() >= kLineBuffer - 1) {
            m_overflow = true;
        } else {
            m_line += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
}

void GrblMachine::finishLine(const std::string& reply) {
    // Answers the line at once and drops its remaining steps, which ends its execution.
    send(reply + "\r\n");
    m_steps.clear();
    m_loop = Loop::Reading;
}

void GrblMachine::executeLine(const std::string& line) {
    // Blank lines get ok. System commands are taken even in Alarm or Jog, while G-code is refused
    // with error:9 in those states.
    if (line.size() == 1 && line[0] == '\0') {
        finishLine("error:11");
    } else if (line.empty()) {
        finishLine("ok");
    } else if (line[0] == '$') {
        executeSystem(line);
    } else if (m_state == State::Alarm || m_state == State::Jog) {
        finishLine("error:9");
    } else {
        executeGCode(line, false);
    }
}

void GrblMachine::executeGCode(const std::string& line, bool jog) {
    // Parses into copies of the modal state and offsets, so a failing line changes nothing. On
    // success they are committed at once, and the line becomes steps in this order: sync, spindle
    // and coolant, dwell, offsets, moves, program flow, then ok. Moves chain from the parser
    // position before the line. In check mode the steps that would wait or drive hardware are left
    // out, but moves still pass the soft-limit test.
    GrblModal modal = m_modal;
    GrblOffsets offsets = m_offsets;
    GrblLinePlan plan;
    const int error = ParseGrblLine(line, modal, offsets, plan, jog);
    if (error != kOk) {
        finishLine("error:" + std::to_string(error));
        return;
    }
    // Only the jog's last target is tested, and a refusal changes nothing.
    if (jog && softLimitsOn() && !plan.moves.empty() && beyondTravel(plan.moves.back().target)) {
        finishLine("error:" + std::to_string(kTravelExceeded));
        return;
    }
    const bool check = m_state == State::Check;
    const Axes from = m_modal.position;
    m_modal = modal;
    m_offsets = offsets;
    m_steps.clear();
    if (plan.syncFirst && !check)
        m_steps.emplace_back(Step::Kind::Sync);
    // The speed counts only while the spindle runs, so a new S with the spindle stopped (mode 5)
    // adds no step.
    if (modal.spindle != m_spindle || modal.flood != m_flood ||
        (modal.spindle != 5 && modal.speed != m_spindleSpeed)) {
        Step apply{Step::Kind::Apply};
        // Reads m_modal as this line committed it; no later line is parsed before this step runs,
        // because reading resumes only after the steps finish.
        apply.apply = [this, check] {
            if (check)
                return;
            m_spindle = m_modal.spindle;
            m_spindleSpeed = m_spindle == 5 ? 0.0 : m_modal.speed;
            m_flood = m_modal.flood;
            // A zero counter puts Ov and A: into an upcoming status report.
            m_overrideCounter = 0;
        };
        m_steps.push_back(std::move(apply));
    }
    if (plan.dwell > 0 && !check) {
        Step dwell{Step::Kind::Dwell};
        dwell.seconds = plan.dwell;
        m_steps.push_back(std::move(dwell));
    }
    if (plan.offsetsChanged) {
        Step apply{Step::Kind::Apply};
        apply.apply = [this] { m_wcoCounter = 0; };
        m_steps.push_back(std::move(apply));
    }
    Axes at = from;
    for (const GrblMove& move : plan.moves) {
        Step step{Step::Kind::Move};
        step.block = makeBlock(at, move, jog);
        at = move.target;
        m_steps.push_back(std::move(step));
    }
    // Program flow 0 holds after the moves finish, and any other value of zero or more ends the
    // program, stopping the spindle and coolant; the sync makes both wait for the planner to
    // empty.
    if (plan.programFlow >= 0) {
        m_steps.emplace_back(Step::Kind::Sync);
        if (plan.programFlow == 0) {
            if (!check)
                m_steps.emplace_back(Step::Kind::Pause);
        } else {
            Step end{Step::Kind::Apply};
            end.apply = [this, check] {
                if (!check) {
                    m_spindle = 5;
                    m_spindleSpeed = 0.0;
                    m_flood = false;
                    m_wcoCounter = 0;
                }
                send("[MSG:Pgm End]\r\n");
            };
            m_steps.push_back(std::move(end));
        }
    }
    Step reply{Step::Kind::Reply};
    reply.reply = "ok";
    m_steps.push_back(std::move(reply));
}

bool GrblMachine::runSteps() {
    // Carries out steps from the front and returns false as soon as one must wait: a sync for the
    // planner to empty and homing to end, a dwell for its time, a move for planner room, or a
    // pause for the hold to end. If finishLine() or alarm() changed the loop along the way, the
    // true result tells runLoop() to look at the loop again.
    while (!m_steps.empty()) {
        Step& step = m_steps.front();
        switch (step.kind) {
            case Step::Kind::Sync:
                if (m_running || !m_planner.empty() || m_state == State::Home)
                    return false;
                break;
            case Step::Kind::Dwell:
                // A negative m_dwellUntil means no dwell is timing, so the end time is fixed on
                // the first visit only.
                if (m_dwellUntil < 0)
                    m_dwellUntil = m_now + step.seconds / m_options.timeScale;
                if (m_now < m_dwellUntil)
                    return false;
                m_dwellUntil = -1;
                break;
            case Step::Kind::Move:
                // Jog blocks skip this test because $J lines are tested when parsed.
                if (step.block.jog ? false : softLimitsOn() && beyondTravel(step.block.to)) {
                    // Everything planned so far is inside the travel: come to a stop, then
                    // alarm and refuse all but a reset.
                    if (m_running) {
                        // The alarm comes on a later call, once the hold has brought the machine
                        // to rest.
                        if (m_state == State::Run)
                            feedHold();
                        return false;
                    }
                    m_planner.clear();
                    m_spindle = 5;
                    m_spindleSpeed = 0.0;
                    m_flood = false;
                    m_modal.position = m_position;
                    alarm(2, true);
                    return false;
                }
                if (m_state != State::Check) {
                    // A full planner makes the move wait until advanceMotion() frees a block.
                    if (m_planner.size() >= kPlannerBlocks)
                        return false;
                    // A move of no length is no block at all.
                    if (step.block.seconds > 0 || Length(step.block.from, step.block.to) > 0) {
                        m_planner.push_back(step.block);
                        startMotion();
                    }
                }
                break;
            case Step::Kind::Pause:
                // A program pause is a feed hold; the line's ok waits for the cycle start.
                if (!m_pausing) {
                    m_pausing = true;
                    m_state = State::Hold;
                    m_holdComplete = true;
                }
                // cycleStart() with an empty planner sets Idle, which ends this wait.
                if (m_state == State::Hold)
                    return false;
                m_pausing = false;
                break;
            case Step::Kind::Apply:
                step.apply();
                break;
            case Step::Kind::Reply:
                send(step.reply + "\r\n");
                m_steps.pop_front();
                // The loop returns to Reading only when ok is the last step; homing queues nothing
                // after its ok.
                if (m_steps.empty())
                    m_loop = Loop::Reading;
                continue;
        }
        m_steps.pop_front();
    }
    if (m_loop == Loop::Executing)
        m_loop = Loop::Reading;
    return m_loop != Loop::Executing;
}

// ---- system commands ----

void GrblMachine::executeSystem(const std::string& line) {
    // Handles $ lines. $J, $$, $G, $C and $X are taken in more states, while every other command
    // needs Idle or Alarm. Most commands answer at once through finishLine(); $H instead queues
    // steps, so its ok comes after homing.
    auto ok = [this] { finishLine("ok"); };
    auto fail = [this](int error) { finishLine("error:" + std::to_string(error)); };
    if (line == "$") {
        send("[HLP:$$ $# $G $I $N $x=val $Nx=line $J=line $SLP $C $X $H ~ ! ? ctrl-x]\r\n");
        return ok();
    }
    const char command = line[1];
    if (command == 'J') {
        if (m_state != State::Idle && m_state != State::Jog)
            return fail(kNotIdle);
        if (line.size() < 3 || line[2] != '=')
            return fail(kInvalidStatement);
        // The line is parsed in jog mode without its $J= prefix.
        return executeGCode(line.substr(3), true);
    }
    if (command == '$' || command == 'G' || command == 'C' || command == 'X') {
        if (line.size() != 2)
            return fail(kInvalidStatement);
        switch (command) {
            case '$':
                // Settings are not listed while running or holding.
                if (m_state == State::Run || m_state == State::Hold)
                    return fail(kNotIdle);
                send(settingsReport());
                return ok();
            case 'G':
                send(GrblParserState(m_modal) + "\r\n");
                return ok();
            case 'C':
                if (m_state == State::Check) {
                    // Leaving check mode resets grbl.
                    send("[MSG:Disabled]\r\n");
                    // The ok is sent before the reset's banner.
                    finishLine("ok");
                    m_state = State::Idle;
                    reinitialize();
                    return;
                }
                if (m_state != State::Idle)
                    return fail(kNotIdle);
                m_state = State::Check;
                send("[MSG:Enabled]\r\n");
                return ok();
            default:
                // Unlocks from Alarm; in any other state it only answers ok.
                if (m_state == State::Alarm) {
                    send("[MSG:Caution: Unlocked]\r\n");
                    m_state = State::Idle;
                }
                return ok();
        }
    }
    if (m_state != State::Idle && m_state != State::Alarm)
        return fail(kNotIdle);
    switch (command) {
        case '#':
            if (line.size() != 2)
                return fail(kInvalidStatement);
            send(offsetsReport());
            return ok();
        case 'I':
            send("[VER:1.1h.20190825:]\r\n[OPT:V,15,128]\r\n");
            return ok();
        case 'H': {
            if (line.size() != 2)
                return fail(kInvalidStatement);
            if (setting(22) == 0)
                return fail(kSettingDisabled);
            // Home at machine zero, then pull off.
            m_state = State::Home;
            const double pull = setting(27);
            // A single move to minus setting 27 on every axis, starting from the present position.
            GrblMove move{{-pull, -pull, -pull}, setting(25), 0.0};
            m_planner.push_back(makeBlock(m_position, move, false));
            startMotion();
            m_steps.clear();
            // Replaces the steps so the sync waits for the move. After it, the state returns to
            // Idle, the parser takes the new position, and ok follows.
            m_steps.emplace_back(Step::Kind::Sync);
            Step done{Step::Kind::Apply};
            done.apply = [this] {
                m_state = State::Idle;
                m_modal.position = m_position;
            };
            m_steps.push_back(std::move(done));
            Step reply{Step::Kind::Reply};
            reply.reply = "ok";
            m_steps.push_back(std::move(reply));
            return;
        }
        case 'S':
            if (line != "$SLP")
                return fail(kInvalidStatement);
            // ok comes before the sleep message. Critical then ignores all but a reset, after
            // which reinitialize() sees Sleep and comes back in Alarm.
            ok();
            send("[MSG:Sleeping]\r\n");
            m_state = State::Sleep;
            m_loop = Loop::Critical;
            return;
        case 'N':
            if (line == "$N") {
                for (std::size_t n = 0; n < m_startupLines.size(); ++n)
                    send("$N" + std::to_string(n) + "=" + m_startupLines[n] + "\r\n");
                return ok();
            }
            // Only $N0= and $N1= are stored, into the two startup slots.
            if (line.size() >= 4 && (line[2] == '0' || line[2] == '1') && line[3] == '=') {
                m_startupLines[line[2] - '0'] = line.substr(4);
                return ok();
            }
            return fail(kInvalidStatement);
        case 'R':
            // $RST=$ restores the settings, $RST=# clears the stored offsets, and $RST=* does
            // both; each then resets.
            if (line == "$RST=$" || line == "$RST=*")
                m_settings = kDefaultSettings;
            if (line == "$RST=#" || line == "$RST=*")
                m_offsets = GrblOffsets{};
            if (line != "$RST=$" && line != "$RST=#" && line != "$RST=*")
                return fail(kInvalidStatement);
            send("[MSG:Restoring defaults]\r\n");
            finishLine("ok");
            reinitialize();
            return;
        default: {
            const int error = setSetting(line);
            return error == kOk ? ok() : fail(error);
        }
    }
}

int GrblMachine::setSetting(const std::string& line) {
    // Parses $n=value: n must be a whole number that names an existing setting, and value must not
    // be negative. Turning on soft limits ($20) needs homing ($22) to be on. Whole-number settings
    // are truncated, so $10=2.9 stores 2.
    const std::size_t equals = line.find('=');
    double number = 0.0;
    double value = 0.0;
    if (equals == std::string::npos || !ParseWholeDecimal(line.substr(1, equals - 1), number) ||
        number != std::trunc(number) || !ParseWholeDecimal(line.substr(equals + 1), value))
        return kInvalidStatement;
    const auto found = m_settings.find(static_cast<int>(number));
    if (found == m_settings.end())
        return kInvalidStatement;
    if (value < 0)
        return kNegativeValue;
    const int n = found->first;
    if (n == 20 && value != 0 && setting(22) == 0)
        return kSoftLimitWithoutHoming;
    found->second = WholeSetting(n) ? std::trunc(value) : value;
    // A change of report mask or units zeroes the WCO counter, so the next report shows the
    // offset.
    if (n == 10 || n == 13)
        m_wcoCounter = 0;
    return kOk;
}

std::string GrblMachine::settingsReport() const {
    // Lists the settings in ascending number order, the map's order, with three decimals for the
    // others, for example $11=0.010.
    std::string text;
    for (const auto& [number, value] : m_settings) {
        text += "$" + std::to_string(number) + "=" +
                FormatFixed(value, WholeSetting(number) ? 0 : 3) + "\r\n";
    }
    return text;
}

std::string GrblMachine::axesText(const Axes& axes) const {
    // Positions are kept in millimetres. With setting 13 on they are shown in inches with four
    // decimals, so -25.4 mm reads -1.0000; otherwise they are shown in millimetres with three
    // decimals.
    const bool inches = setting(13) != 0;
    std::string text;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis > 0)
            text += ',';
        text +=
            inches ? FormatFixed(axes[axis] / kMillimetresPerInch, 4) : FormatFixed(axes[axis], 3);
    }
    return text;
}

std::string GrblMachine::offsetsReport() const {
    // Systems 0 to 5 print as G54 to G59, and 6 and 7 as G28 and G30. G92 and the tool offset come
    // from the parser state, and the probe line is fixed at zero.
    std::string text;
    for (int system = 0; system < 6; ++system)
        text += "[G" + std::to_string(54 + system) + ":" + axesText(m_offsets.systems[system]) +
                "]\r\n";
    text += "[G28:" + axesText(m_offsets.systems[6]) + "]\r\n";
    text += "[G30:" + axesText(m_offsets.systems[7]) + "]\r\n";
    text += "[G92:" + axesText(m_modal.g92) + "]\r\n";
    text += "[TLO:" + FormatFixed(m_modal.toolOffset, 3) + "]\r\n";
    text += "[PRB:0.000,0.000,0.000:0]\r\n";
    return text;
}

// ---- status ----

std::string GrblMachine::stateName() const {
    // Hold:0 is a complete hold; Hold:1 is a hold still coming to a stop.
    switch (m_state) {
        case State::Idle:
            return "Idle";
        case State::Run:
            return "Run";
        case State::Hold:
            return m_holdComplete ? "Hold:0" : "Hold:1";
        case State::Jog:
            return "Jog";
        case State::Home:
            return "Home";
        case State::Alarm:
            return "Alarm";
        case State::Check:
            return "Check";
        case State::Sleep:
            return "Sleep";
    }
    return "Idle";
}

Axes GrblMachine::machinePosition() const {
    return positionAt(m_now);
}

void GrblMachine::statusReport() {
    // Uses the position at m_now, so a report during a move shows the interpolated point. Bit 1 of
    // setting 10 picks machine position over work position, and bit 2 adds free planner blocks and
    // free receive bytes. WCO comes every 10th report while idle and every 30th while busy; the
    // overrides come every 10th or 20th report.
    const Axes position = positionAt(m_now);
    const Axes wco = WorkOffset(m_modal, m_offsets);
    const int mask = static_cast<int>(setting(10));
    const bool inches = setting(13) != 0;
    std::string text = "<" + stateName();
    if (mask & 1) {
        text += "|MPos:" + axesText(position);
    } else {
        Axes work{};
        for (int axis = 0; axis < 3; ++axis)
            work[axis] = position[axis] - wco[axis];
        text += "|WPos:" + axesText(work);
    }
    if (mask & 2)
        text += "|Bf:" + std::to_string(kPlannerBlocks - m_planner.size()) + "," +
                std::to_string(kReceiveBuffer - m_rx.size());
    // The feed reads zero between blocks and once a hold has stopped the machine.
    const double rate = m_running ? m_planner.front().rate : 0.0;
    text += "|FS:" + FormatFixed(inches ? rate / kMillimetresPerInch : rate, inches ? 1 : 0) + "," +
            FormatFixed(m_spindleSpeed, 0);
    const bool busy = m_state == State::Run || m_state == State::Hold || m_state == State::Jog ||
                      m_state == State::Home;
    if (m_wcoCounter > 0) {
        --m_wcoCounter;
    } else {
        m_wcoCounter = (busy ? kWcoBusy : kWcoIdle) - 1;
        if (m_overrideCounter == 0)
            m_overrideCounter = 1;  // the overrides come with the next report
        text += "|WCO:" + axesText(wco);
    }
    if (m_overrideCounter > 0) {
        --m_overrideCounter;
    } else {
        m_overrideCounter = (busy ? kOverrideBusy : kOverrideIdle) - 1;
        text += "|Ov:100,100,100";
        // A: lists S for spindle mode 3, C for mode 4 and F for flood, and is left out when the
        // spindle is stopped and flood is off.
        if (m_spindle != 5 || m_flood) {
            text += "|A:";
            if (m_spindle == 3)
                text += 'S';
            if (m_spindle == 4)
                text += 'C';
            if (m_flood)
                text += 'F';
        }
    }
    send(text + ">\r\n");
}

}  // namespace holvane::sim
