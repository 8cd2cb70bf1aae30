/*
 * Talks to a grbl board over a serial or TCP port. GrblController::Attach opens the port, builds a
 * GrblLink and runs its handshake on the caller's thread, then starts the link's own thread and
 * keeps only a weak reference to it. The returned document hands out script objects that share
 * that link. The link's thread requests status at a fixed interval and feeds system, typed (MDI)
 * and program lines into grbl while counting the bytes in flight. It matches each ok or error to
 * the oldest line still in flight. Script calls and stream commands arrive from other threads and
 * meet the link's thread under its mutex, while events and the last program progress sit in a
 * Shared object that outlives each link.
 */
#include "controller/grbl_controller.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "controller/grbl_protocol.h"
#include "controller/program_stream.h"
#include "controller/serial_port.h"

namespace holvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest wait of one read in the link's thread: commands wait no longer than this.
constexpr milliseconds kReadSlice{10};
// A program file larger than this is refused rather than read into memory.
constexpr std::size_t kLargestProgram = 512u * 1024 * 1024;

std::string Seconds(milliseconds duration) {
    // Rounds to tenths of a second: 1250 ms gives (1250+50)/100 = 13, which prints "1.3 s", and
    // 2000 ms gives 20, which prints "2.0 s".
    const long long tenths = (duration.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    return text.rfind(prefix, 0) == 0;
}

// What outlives any one link: the events for the log and the last progress of a program.
struct Shared {
    // Guards every field of Shared. It is taken while a link's m_mutex is already held (in
    // rememberProgress and progress), so the order is link mutex first, then this one.
    std::mutex mutex;
    std::vector<MachineEvent> events;
    // Cleared by a successful Attach, so the next failure is reported even if its text matches an
    // earlier one.
    std::string lastRefusal;  // not repeated while attempts keep failing the same way
    // Returned as the progress whenever there is no stream or no live link.
    StreamProgress lastProgress;

    void push(MachineEvent::Kind kind, std::string text) {
        std::lock_guard lock(mutex);
        events.push_back({kind, std::move(text)});
    }
};

// One open port to grbl and the thread that talks to it.
class GrblLink {
public:
    // Does not start the thread: start comes after handshake, so the handshake has the port to
    // itself.
    GrblLink(std::unique_ptr<SerialPort> port, GrblTiming timing, GrblStreaming streaming,
             std::shared_ptr<Shared> shared, std::string describe)
        : m_port(std::move(port)),
          m_timing(timing),
          m_streaming(streaming),
          m_shared(std::move(shared)),
          m_describe(std::move(describe)) {}

    // The progress is saved under the mutex before joining. run sees m_quit on its next pass,
    // which is at most one short read later. The thread exists only if start was called.
    ~GrblLink() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            rememberProgress();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    GrblLink(const GrblLink&) = delete;
    GrblLink& operator=(const GrblLink&) = delete;

    // Banner, settings, parser state and a first status report; an empty text when grbl is
    // there, otherwise why the port is not grbl's.
    std::string handshake();
    void start() {
        m_thread = std::thread([this] { run(); });
    }

    double readout(int axis);
    void probe();
    void runLine(const std::string& line);
    void startProgram(const std::string& path);
    MachineStatus status();
    std::string command(StreamCommand command);

private:
    // Why command would be refused as things stand, or nothing when it would go ahead (the
    // mutex held).
    std::string refusalOf(StreamCommand command) const;
    // One line sent but not yet answered. grbl answers in order, so the front of m_inFlight always
    // belongs to the next ok or error.
    struct InFlight {
        enum class Kind { Program, Mdi, System } kind;
        // Includes the newline, because that byte also fills grbl's receive buffer.
        std::size_t bytes;
        std::size_t index;  // Program: the line's index
    };
    struct Stream {
        std::string path;
        std::vector<GrblProgramLine> lines;
        std::size_t next = 0;          // the next line to send
        std::size_t acknowledged = 0;  // lines answered (pauses passed count as answered)
        StreamPhase phase = StreamPhase::Running;
        bool check = false;  // grbl was in check mode: pauses go to grbl like any line
        // Set by Resume at a tool change, so that fillLines sends the pause line's afterPause text
        // (or skips the line) instead of pausing again.
        bool resumeAfterPause = false;
        Clock::time_point start;
        // Also serves as the end time once the phase is Finished, Failed or Stopped, because
        // progress measures elapsed time up to it.
        Clock::time_point heldSince;
        Clock::duration held{};  // paused or at a tool change
        std::string prompt;
        // The report count at the last program answer. Only a report after it, when m_reports is
        // larger, can show that grbl stood idle after that answer.
        std::uint64_t reportsAtLastAnswer = 0;
    };
    struct Mdi {
        std::string text;
        bool sent = false;
        bool answered = false;
        std::string refusal;  // grbl's error, in words
        // The caller stopped waiting. If the answer arrives later, answered clears m_mdi, and if
        // the line was never sent, fillLines skips it.
        bool abandoned = false;
    };
    struct StopRequest {
        Clock::time_point started;
        // The position from the previous report during the stop, compared with the next one to
        // tell that the machine stands still.
        std::optional<GrblAxes> lastPosition;
        bool resetSent = false;
    };

    void run();
    void handleLine(const std::string& line, Clock::time_point now);
    void handleStatus(const GrblStatus& report, Clock::time_point now);
    void answered(bool ok, int code);
    void fillLines(std::string& out);
    void progressStop(Clock::time_point now);
    void checkEnd();
    void failProgram(std::string text, bool hold);
    void lost(const std::string& cause);
    bool streaming() const;
    std::string where() const;
    StreamProgress progress(Clock::time_point now) const;
    // Keeps the progress where it outlives the link (the link's mutex is held).
    void rememberProgress() {
        StreamProgress now = progress(Clock::now());
        std::lock_guard lock(m_shared->mutex);
        m_shared->lastProgress = std::move(now);
    }
    void event(MachineEvent::Kind kind, std::string text) { m_shared->push(kind, std::move(text)); }
    std::string stateWords() const { return GrblStateText(m_state); }
    // In an alarm, or silent (as grbl is after some alarms): a Stop resets it at once.
    bool alarmed() const { return m_state == "Alarm" || m_silent; }
    void fail(const std::string& call, const std::string& cause) const {
        throw ControllerError(call + ": " + cause);
    }
    void checkUsable(const std::string& call) const;

    // Handshake reading.
    std::optional<std::string> nextLine(Clock::time_point deadline);

    std::unique_ptr<SerialPort> m_port;
    GrblTiming m_timing;
    GrblStreaming m_streaming;
    std::shared_ptr<Shared> m_shared;
    std::string m_describe;  // "/dev/ttyUSB0 at 115200 baud"
    GrblLineSplitter m_splitter;
    std::deque<std::string> m_lines;  // read but not yet handled (handshake)

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    // Becomes false only in lost, which ends run's loop and makes every later call fail with
    // m_lostCause.
    bool m_alive = true;
    std::string m_lostCause;
    // Set when no report has come for m_timing.silence, and cleared by the next report.
    bool m_silent = false;
    std::string m_state;
    GrblAxes m_machine{};
    GrblAxes m_work{};
    // grbl does not include the offset in every report, so the last one seen is kept for the
    // work/machine conversion.
    std::optional<GrblAxes> m_offset;
    bool m_workKnown = false;
    Clock::time_point m_lastReport;
    // Counts status reports; used with reportsAtLastAnswer to demand a report newer than an
    // answer.
    std::uint64_t m_reports = 0;
    std::map<int, double> m_settings;
    // Real-time bytes are appended here by commands. fillLines appends lines after them, and run
    // writes the whole string in one go.
    std::string m_out;  // real-time bytes and lines to send next
    std::deque<InFlight> m_inFlight;
    // The sum of InFlight bytes, kept at or below kGrblMostInFlight.
    std::size_t m_inFlightBytes = 0;
    std::optional<Stream> m_stream;
    std::optional<Mdi> m_mdi;
    std::deque<std::string> m_system;  // "$X" lines to send
    std::optional<StopRequest> m_stop;
    bool m_statusNow = false;  // a status report is wanted before the next interval
    std::thread m_thread;      // last: starts once everything above exists
};

// ---- the handshake, on the attaching thread ----

std::optional<std::string> GrblLink::nextLine(Clock::time_point deadline) {
    // Buffered lines are returned first. Otherwise it reads at most 50 ms at a time until the
    // deadline, and the splitter carries partial lines across reads. It returns nothing once the
    // deadline has passed.
    for (;;) {
        if (!m_lines.empty()) {
            std::string line = std::move(m_lines.front());
            m_lines.pop_front();
            return line;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        std::vector<std::string> lines;
        m_splitter.add(m_port->read(std::min(left, milliseconds(50))), lines);
        m_lines.insert(m_lines.end(), lines.begin(), lines.end());
    }
}

std::string GrblLink::handshake() {
    const std::string& name = m_port->name();
    std::vector<std::string> notes;
    std::string version;
    // Discards every line that is not a banner until one arrives or m_timing.banner runs out.
    auto waitForBanner = [&] {
        const auto deadline = Clock::now() + m_timing.banner;
        while (const auto line = nextLine(deadline)) {
            const GrblReply reply = ClassifyGrblLine(*line);
            if (reply.kind == GrblReply::Kind::Banner) {
                version = reply.text;
                return true;
            }
        }
        return false;
    };
    try {
        // Opening the port resets many boards, so their banner arrives unasked. This branch is for
        // a board that stayed silent.
        if (!waitForBanner()) {
            // A board that does not reset as its port opens: if it answers and is not moving,
            // a soft reset brings its banner.
            m_port->write(std::string(1, kGrblStatusRequest));
            std::optional<GrblStatus> report;
            const auto deadline = Clock::now() + m_timing.probe;
            while (!report) {
                const auto line = nextLine(deadline);
                if (!line)
                    break;
                report = ParseGrblStatus(*line);
            }
            // A board that is moving is not reset: a soft reset would stop it mid-motion.
            if (report &&
                (report->state == "Run" || report->state == "Jog" || report->state == "Home")) {
                return "grbl on " + name + " is busy (" + GrblStateText(report->state) +
                       "): connect again once it is idle";
            }
            // The longest path is banner wait, probe wait and a second banner wait, which is why
            // the failure text reports 2 * banner + probe.
            m_port->write(std::string(1, kGrblSoftReset));
            if (!waitForBanner())
                return "No grbl answered on " + name + " within " +
                       Seconds(2 * m_timing.banner + m_timing.probe) + ": closed";
        }
        if (!IsGrblVersionUsable(version))
            return "Found Grbl " + version + " on " + name + ": grbl 1.1 or later is needed";
        // Everything that follows answers a line: $$, $G, then a status report.
        auto ask = [&](const std::string& line, std::vector<std::string>& got) {
            m_port->write(line + "\n");
            const auto deadline = Clock::now() + m_timing.reply;
            while (const auto answer = nextLine(deadline)) {
                const GrblReply reply = ClassifyGrblLine(*answer);
                if (reply.kind == GrblReply::Kind::Ok)
                    return true;
                if (reply.kind == GrblReply::Kind::Error) {
                    notes.push_back("grbl answered " + line + " with " + GrblErrorText(reply.code));
                    return true;
                }
                if (reply.kind == GrblReply::Kind::Message && !StartsWith(reply.text, "GC:"))
                    notes.push_back("grbl: " + reply.text);
                got.push_back(*answer);
            }
            return false;
        };
        std::vector<std::string> settings;
        std::vector<std::string> parserState;
        // Because of the short-circuit, $G is not sent when $$ goes unanswered.
        if (!ask("$$", settings) || !ask("$G", parserState))
            return "grbl on " + name + " printed its banner but did not answer $$ and $G in time";
        for (const std::string& line : settings) {
            const GrblReply reply = ClassifyGrblLine(line);
            if (reply.kind == GrblReply::Kind::Setting)
                m_settings[reply.code] = reply.value;
        }
        m_port->write(std::string(1, kGrblStatusRequest));
        const auto deadline = Clock::now() + m_timing.reply;
        std::optional<GrblStatus> report;
        while (!report) {
            const auto line = nextLine(deadline);
            if (!line)
                return "grbl on " + name + " sent no status report";
            report = ParseGrblStatus(*line);
        }
        // Runs before the thread starts and sets m_state, m_lastReport and the work position. As
        // m_state was empty, this first state raises no State event.
        handleStatus(*report, Clock::now());
        std::string connected = "Connected to Grbl " + version + " on " + m_describe + ": " +
                                GrblStateText(report->state);
        // Setting 13 nonzero is reported in the Connected text as inches.
        if (m_settings.count(13) && m_settings[13] != 0)
            connected += "; it reports inches";
        event(MachineEvent::Kind::Connected, connected);
        for (const std::string& line : parserState) {
            const GrblReply reply = ClassifyGrblLine(line);
            if (reply.kind == GrblReply::Kind::Message && StartsWith(reply.text, "GC:"))
                event(MachineEvent::Kind::Note, "grbl's modes: " + reply.text.substr(3));
        }
        for (std::string& note : notes)
            event(MachineEvent::Kind::Note, std::move(note));
        if (report->state == "Alarm")
            event(MachineEvent::Kind::Note,
                  "grbl is in alarm: Unlock it (or home it) before it moves");
    } catch (const SerialPortError& error) {
        // A port failure anywhere in the handshake becomes the refusal text, and no event is
        // pushed here.
        return "Lost " + name + " while connecting: " + error.what();
    }
    return {};
}

// ---- what the script object asks, on the worker's thread ----

void GrblLink::checkUsable(const std::string& call) const {
    // Caller holds m_mutex. fail throws ControllerError, so a lost or silent link refuses every
    // script call.
    if (!m_alive)
        fail(call, m_lostCause);
    if (m_silent)
        fail(call, "grbl sends no status reports");
}

void GrblLink::probe() {
    std::lock_guard lock(m_mutex);
    // Only checks that grbl is usable; GrblScript answers the probe readout itself with 0.0.
    checkUsable("ReadMachineReadout(" + std::to_string(kReadoutProbe) + ")");
}

double GrblLink::readout(int axis) {
    std::lock_guard lock(m_mutex);
    const std::string call = "ReadMachineReadout(" + std::to_string(kReadoutX + axis) + ")";
    checkUsable(call);
    // The work position becomes known once a report carried it directly, or carried the machine
    // position after an offset was seen.
    if (!m_workKnown)
        fail(call, "grbl has not reported its work offset yet");
    return m_work[static_cast<std::size_t>(axis)];
}

void GrblLink::runLine(const std::string& line) {
    const std::string call = "RunGCodeLine";
    std::string refusal;
    // Prepared before locking. Nothing returned means refused with reason in refusal, and empty
    // text means nothing to send.
    const std::optional<std::string> text = PrepareGrblLine(line, refusal);
    if (!text)
        fail(call, refusal);
    if (text->empty())
        return;  // a comment alone
    std::unique_lock lock(m_mutex);
    checkUsable(call);
    // At a tool change everything is answered and grbl is idle: the operator may move it.
    if (streaming() && m_stream->phase != StreamPhase::ToolChange)
        fail(call, "grbl is running a program");
    // grbl takes the next line while it still moves for the last one; any other state is not
    // for sending lines.
    if (m_state != "Idle" && m_state != "Run")
        fail(call, "grbl is " + stateWords() + ", not idle");
    // Only one typed line may be outstanding; an abandoned one no longer blocks the next.
    if (m_mdi && !m_mdi->answered && !m_mdi->abandoned)
        fail(call, "the line before has not been answered yet");
    // The link's thread picks this up in fillLines. answered, lost and a reset banner each notify
    // m_changed to end the wait below.
    m_mdi = Mdi();
    m_mdi->text = *text;
    const auto deadline = Clock::now() + m_timing.reply;
    const bool done = m_changed.wait_until(
        lock, deadline, [this] { return !m_alive || (m_mdi && m_mdi->answered); });
    if (!done) {
        // Marked abandoned under the lock, so a late answer clears m_mdi and an unsent line is
        // never sent.
        m_mdi->abandoned = true;
        fail(call, "grbl did not answer '" + *text + "' within " + Seconds(m_timing.reply));
    }
    // The wait ended without an answer, which happens only when the link was lost.
    if (!m_mdi->answered)
        fail(call, m_lostCause);
    // A reset while the line was in flight also lands here, with "grbl was reset" as the refusal.
    if (!m_mdi->refusal.empty())
        fail(call, "grbl refused '" + *text + "': " + m_mdi->refusal);
}

void GrblLink::startProgram(const std::string& path) {
    const std::string call = "HandOverProgramFile";
    // The file is read and prepared before locking, so a slow read does not stall the link's
    // thread.
    ReadableFile opened = OpenForReading(path);
    if (!opened.file)
        fail(call, "cannot read '" + path + "': " + opened.error);
    std::string bytes;
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, opened.file.get())) > 0;) {
        bytes.append(chunk, got);
        // Checked after each 64 KiB chunk, so at most one chunk more than the limit is ever held.
        if (bytes.size() > kLargestProgram)
            fail(call, "'" + path + "' is too large for a program");
    }
    std::string refusal;
    std::optional<std::vector<GrblProgramLine>> lines = PrepareGrblProgram(bytes, refusal);
    if (!lines)
        fail(call, "'" + path + "': " + refusal);
    std::lock_guard lock(m_mutex);
    checkUsable(call);
    if (streaming())
        fail(call, "grbl is already running a program");
    // Check mode is accepted, and the program then runs through grbl's check without motion.
    if (m_state != "Idle" && m_state != "Check")
        fail(call, "grbl is " + stateWords() + ": it must be idle to take a program");
    Stream stream;
    stream.path = path;
    stream.lines = std::move(*lines);
    stream.check = m_state == "Check";
    stream.start = Clock::now();
    // A pause at the very first line still has to wait for a report newer than this count.
    stream.reportsAtLastAnswer = m_reports;
    event(MachineEvent::Kind::Note, "Streaming '" + path +
                                        "' to grbl: " + std::to_string(stream.lines.size()) +
                                        " lines" + (stream.check ? " in check mode" : ""));
    m_stream = std::move(stream);
    // Stores the fresh progress in Shared, so it outlives this link if the link is dropped or
    // lost.
    rememberProgress();
}

MachineStatus GrblLink::status() {
    std::lock_guard lock(m_mutex);
    MachineStatus status;
    // Readouts are meaningful only from a live link that still sends reports.
    status.reporting = m_alive && !m_silent;
    status.state = m_state;
    status.stateText = stateWords();
    status.stream = progress(Clock::now());
    // canResume and canUnlock use the same rules as command, so the flags agree with what command
    // would accept.
    status.canResume = status.reporting && refusalOf(StreamCommand::Resume).empty();
    status.canUnlock = status.reporting && refusalOf(StreamCommand::Unlock).empty();
    return status;
}

// Caller holds m_mutex. An empty text means the command would go ahead.
std::string GrblLink::refusalOf(StreamCommand command) const {
    if (!m_alive)
        return m_lostCause;
    // grbl reports holds as Hold:0 (complete) or Hold:1 (still decelerating), hence the prefix
    // test.
    const bool held = StartsWith(m_state, "Hold");
    const bool moving = m_state == "Run" || m_state == "Jog" || m_state == "Home";
    const StreamPhase phase = m_stream ? m_stream->phase : StreamPhase::None;
    switch (command) {
        case StreamCommand::Pause:
            if (phase == StreamPhase::ToolChange)
                return "The program waits at a tool change already: Resume goes on";
            if (phase == StreamPhase::Paused)
                return "The program is paused already";
            if (phase == StreamPhase::Stopping)
                return "The program is being stopped";
            // Outside a program, motion such as a jog can still be paused.
            if (!streaming() && !moving)
                return "grbl is " + stateWords() + ": nothing to pause";
            return {};
        case StreamCommand::Resume:
            if (phase == StreamPhase::Paused || phase == StreamPhase::ToolChange)
                return {};
            // A failed line left grbl in feed hold, so cycle start is refused and Stop is the way
            // out.
            if (phase == StreamPhase::Failed && held)
                return "The program stopped at an error and is not continued: Stop resets grbl";
            if (streaming())
                return "The program is not paused";
            if (!held)
                return "grbl is " + stateWords() + ": nothing to resume";
            return {};
        case StreamCommand::Stop: {
            if (m_stop)
                return "grbl is being stopped already";
            // Stop is accepted whenever anything is streaming, moving, held, in alarm or behind an
            // open door.
            if (!streaming() && !moving && !held && !alarmed() && !StartsWith(m_state, "Door"))
                return "grbl is " + stateWords() + ": nothing to stop";
            return {};
        }
        case StreamCommand::Unlock:
            if (streaming())
                return "grbl is running a program";
            if (m_state != "Alarm")
                return "grbl is " + stateWords() + ", not in alarm";
            return {};
    }
    // Reached only for a value outside the enum.
    return "unknown command";
}

std::string GrblLink::command(StreamCommand command) {
    std::lock_guard lock(m_mutex);
    if (std::string refusal = refusalOf(command); !refusal.empty())
        return refusal;
    switch (command) {
        case StreamCommand::Pause:
            // The feed hold byte waits in m_out until run writes it on its next pass, at most one
            // read slice later.
            m_out += kGrblFeedHold;
            if (streaming()) {
                m_stream->phase = StreamPhase::Paused;
                m_stream->heldSince = Clock::now();
                event(MachineEvent::Kind::Note, "Paused " + where() + " (feed hold)");
                rememberProgress();
            } else {
                event(MachineEvent::Kind::Note, "Feed hold");
            }
            return {};
        case StreamCommand::Resume:
            if (m_stream && (m_stream->phase == StreamPhase::Paused ||
                             m_stream->phase == StreamPhase::ToolChange)) {
                // When Paused, grbl is in feed hold and needs cycle start. At a tool change grbl
                // is already idle, so resumeAfterPause lets fillLines carry on past the pause
                // line.
                if (m_stream->phase == StreamPhase::Paused) {
                    m_out += kGrblCycleStart;
                } else {
                    m_stream->resumeAfterPause = true;
                    m_stream->prompt.clear();
                }
                // A pause from t=10 s to t=25 s adds 15 s to held, which progress takes out of the
                // running time.
                m_stream->held += Clock::now() - m_stream->heldSince;
                m_stream->phase = StreamPhase::Running;
                event(MachineEvent::Kind::Note, "Resumed " + where());
                rememberProgress();
                return {};
            }
            m_out += kGrblCycleStart;
            event(MachineEvent::Kind::Note, "Cycle start");
            return {};
        case StreamCommand::Stop: {
            if (m_stream && streaming()) {
                if (m_stream->phase == StreamPhase::Paused ||
                    m_stream->phase == StreamPhase::ToolChange)
                    m_stream->held += Clock::now() - m_stream->heldSince;
                m_stream->phase = StreamPhase::Stopping;
                m_stream->prompt.clear();
            }
            m_stop = StopRequest();
            m_stop->started = Clock::now();
            // When nothing can move, the reset goes out at once. Otherwise the feed hold comes
            // first, and handleStatus or progressStop sends the reset later.
            if (alarmed() || m_state == "Check") {
                // Nothing moves: reset at once.
                m_out += kGrblSoftReset;
                m_stop->resetSent = true;
            } else {
                m_out += kGrblFeedHold;
            }
            event(MachineEvent::Kind::Note,
                  "Stopping grbl: feed hold, then a reset once it "
                  "stands still");
            rememberProgress();
            return {};
        }
        case StreamCommand::Unlock:
            // Queued as a system line; its answer becomes a Note in answered.
            m_system.push_back("$X");
            return {};
    }
    return "unknown command";
}

// ---- the link's thread ----

bool GrblLink::streaming() const {
    // Finished, Failed and Stopped count as over, as does None.
    return m_stream &&
           (m_stream->phase == StreamPhase::Running || m_stream->phase == StreamPhase::Paused ||
            m_stream->phase == StreamPhase::ToolChange || m_stream->phase == StreamPhase::Stopping);
}

std::string GrblLink::where() const {
    if (!m_stream)
        return {};
    const std::size_t total = m_stream->lines.size();
    // With 120 lines and 40 acknowledged, this gives "after 40 of 120 lines (next: line N)", where
    // N is the source number of lines[40].
    const std::size_t at = std::min(m_stream->acknowledged, total);
    std::string text = "after " + std::to_string(at) + " of " + std::to_string(total) + " lines";
    if (at < total)
        text += " (next: line " + std::to_string(m_stream->lines[at].number) + ")";
    return text;
}

StreamProgress GrblLink::progress(Clock::time_point now) const {
    if (!m_stream) {
        // Locks the shared mutex while the link mutex may be held, which keeps the
        // link-then-shared order.
        std::lock_guard lock(m_shared->mutex);
        return m_shared->lastProgress;
    }
    StreamProgress p;
    const Stream& s = *m_stream;
    p.phase = s.phase;
    p.path = s.path;
    p.acknowledged = s.acknowledged;
    p.total = s.lines.size();
    p.prompt = s.prompt;
    const bool over = !streaming();
    // Once over, heldSince holds the end, so elapsed stops growing.
    const Clock::time_point end = over ? s.heldSince : now;
    p.elapsed = std::chrono::duration_cast<milliseconds>(end - s.start);
    Clock::duration held = s.held;
    if (s.phase == StreamPhase::Paused || s.phase == StreamPhase::ToolChange)
        held += now - s.heldSince;
    // After 60 s of running with 30 of 90 lines acknowledged, each line takes 2 s, leaving 60
    // lines and a remaining time of 120 s. Before the first answer, remaining stays at its
    // default.
    const auto running = std::chrono::duration_cast<milliseconds>(end - s.start - held);
    if (s.acknowledged > 0 && running.count() > 0 && !over) {
        const double perLine = static_cast<double>(running.count()) / s.acknowledged;
        p.remaining = milliseconds(
            static_cast<long long>(perLine * static_cast<double>(p.total - s.acknowledged)));
    } else if (over) {
        p.remaining = milliseconds(0);
    }
    return p;
}

void GrblLink::run() {
    auto nextStatus = Clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_quit && m_alive) {
        const auto now = Clock::now();
        // The status request byte is queued each interval, or sooner when something asked for
        // m_statusNow.
        if (now >= nextStatus || m_statusNow) {
            m_statusNow = false;
            m_out += kGrblStatusRequest;
            nextStatus = now + m_timing.statusInterval;
        }
        // m_lastReport is first set by the handshake's report, so the silence is measured from
        // there. The program fails without a feed hold.
        if (!m_silent && now - m_lastReport > m_timing.silence) {
            m_silent = true;
            std::string text = "grbl has sent no status report for " + Seconds(m_timing.silence);
            if (streaming()) {
                failProgram(text + ": the program stopped " + where(), false);
            } else {
                event(MachineEvent::Kind::Lost, text);
            }
            m_changed.notify_all();
        }
        // May queue the fallback reset of a Stop before the lines are filled.
        progressStop(now);
        fillLines(m_out);
        std::string out;
        // Swapped out under the lock and written without it, so commands can queue bytes during
        // the port I/O.
        out.swap(m_out);
        lock.unlock();
        std::string in;
        std::string cause;
        try {
            if (!out.empty())
                m_port->write(out);
            // Waits between 0 and 10 ms, and less when the next status request is due sooner.
            const auto wait =
                std::clamp(std::chrono::duration_cast<milliseconds>(nextStatus - Clock::now()),
                           milliseconds(0), kReadSlice);
            in = m_port->read(wait);
        } catch (const SerialPortError& error) {
            // A failed read or write is recorded, and lines already split are handled before lost
            // runs.
            cause = error.what();
        }
        std::vector<std::string> lines;
        m_splitter.add(in, lines);
        lock.lock();
        for (const std::string& line : lines)
            handleLine(line, Clock::now());
        if (!cause.empty())
            lost(cause);
    }
    rememberProgress();
}

// m_alive false ends run's loop. m_lostCause is what checkUsable and refusalOf report from then
// on.
void GrblLink::lost(const std::string& cause) {
    m_alive = false;
    m_lostCause = "lost " + m_port->name() + ": " + cause;
    std::string text = "Lost " + m_port->name() + ": " + cause;
    if (streaming()) {
        m_stream->phase = StreamPhase::Failed;
        m_stream->heldSince = Clock::now();
        text += ". The program stopped " + where();
    }
    event(MachineEvent::Kind::Lost, text);
    rememberProgress();
    // Wakes a runLine waiter, which then fails with m_lostCause.
    m_changed.notify_all();
}

void GrblLink::fillLines(std::string& out) {
    // A 20-character line costs 21 bytes and is held back if it would take the in-flight total
    // over kGrblMostInFlight. SendAndWait sends one line only when nothing is in flight.
    auto send = [&](const std::string& text, InFlight::Kind kind, std::size_t index) {
        const std::size_t bytes = text.size() + 1;
        if (m_inFlightBytes + bytes > kGrblMostInFlight)
            return false;
        if (m_streaming == GrblStreaming::SendAndWait && !m_inFlight.empty())
            return false;
        out += text;
        out += '\n';
        m_inFlight.push_back({kind, bytes, index});
        m_inFlightBytes += bytes;
        return true;
    };
    // System lines go first, then the typed line, then program lines, all sharing the same byte
    // budget.
    while (!m_system.empty() && send(m_system.front(), InFlight::Kind::System, 0))
        m_system.pop_front();
    if (m_mdi && !m_mdi->sent && !m_mdi->abandoned) {
        if (send(m_mdi->text, InFlight::Kind::Mdi, 0))
            m_mdi->sent = true;
    }
    // Only a Running stream sends program lines; Paused, ToolChange and Stopping send no more.
    if (!m_stream || m_stream->phase != StreamPhase::Running)
        return;
    Stream& s = *m_stream;
    while (s.next < s.lines.size()) {
        const GrblProgramLine& line = s.lines[s.next];
        // In check mode a pause line goes to grbl as ordinary text, because nothing stops for a
        // tool.
        if (line.pause && !s.check) {
            if (s.resumeAfterPause) {
                if (line.afterPause.empty()) {
                    s.resumeAfterPause = false;
                    // A pause line with nothing to send after it counts as answered: next and
                    // acknowledged both move past it.
                    s.acknowledged = ++s.next;
                    continue;
                }
                if (!send(line.afterPause, InFlight::Kind::Program, s.next))
                    return;
                s.resumeAfterPause = false;
                ++s.next;
                continue;
            }
            // The pause is the sender's: every line before it answered and grbl idle, so the
            // operator may jog, change the tool and zero again.
            if (!m_inFlight.empty())
                return;
            // Stops only once every earlier line is answered and a report newer than the last
            // answer says Idle. Until then it asks for a report now.
            if (m_reports <= s.reportsAtLastAnswer || m_state != "Idle") {
                if (m_reports <= s.reportsAtLastAnswer)
                    m_statusNow = true;
                return;
            }
            s.phase = StreamPhase::ToolChange;
            s.heldSince = Clock::now();
            s.prompt = line.note.empty()
                           ? "Program pause (M0) at line " + std::to_string(line.number) +
                                 ": press Resume to go on"
                           : "Tool change at line " + std::to_string(line.number) + ": put in " +
                                 line.note + ", then press Resume";
            event(MachineEvent::Kind::ToolChange, s.prompt);
            rememberProgress();
            return;
        }
        // A line that does not fit stays next and is tried again on the following pass.
        if (!send(line.text, InFlight::Kind::Program, s.next))
            return;
        ++s.next;
    }
}

void GrblLink::handleLine(const std::string& line, Clock::time_point now) {
    const GrblReply reply = ClassifyGrblLine(line);
    switch (reply.kind) {
        case GrblReply::Kind::Ok:
        case GrblReply::Kind::Error:
            answered(reply.kind == GrblReply::Kind::Ok, reply.code);
            break;
        case GrblReply::Kind::Status:
            handleStatus(*ParseGrblStatus(line), now);
            break;
        case GrblReply::Kind::Alarm:
            // Set at once, without waiting for a report, so refusalOf sees the alarm straight
            // away.
            m_state = "Alarm";
            // An alarm after a Stop's own reset is only an event, not a program failure.
            if (streaming() && (!m_stop || !m_stop->resetSent)) {
                failProgram(
                    "grbl raised " + GrblAlarmText(reply.code) + ": the program stopped " + where(),
                    false);
            } else {
                event(MachineEvent::Kind::State, "grbl raised " + GrblAlarmText(reply.code));
            }
            break;
        case GrblReply::Kind::Message:
            // grbl's messages; the end of a program is told by Finished.
            if (StartsWith(line, "[MSG:") && reply.text != "Pgm End")
                event(MachineEvent::Kind::Note, "grbl: " + reply.text);
            break;
        case GrblReply::Kind::Banner: {
            // A reset: every line in flight is gone.
            m_inFlight.clear();
            m_inFlightBytes = 0;
            // A typed line caught by the reset gets a refusal, and the notify below wakes its
            // runLine.
            if (m_mdi && m_mdi->sent && !m_mdi->answered) {
                m_mdi->answered = true;
                m_mdi->refusal = "grbl was reset";
            }
            m_system.clear();
            if (m_stop) {
                // A reset that a Stop expected ends a Stopping program as Stopped, not Failed.
                if (m_stream && m_stream->phase == StreamPhase::Stopping) {
                    m_stream->phase = StreamPhase::Stopped;
                    m_stream->heldSince = now;
                    event(MachineEvent::Kind::Stopped,
                          "Stopped " + where() + ": grbl was reset and keeps its position");
                } else {
                    event(MachineEvent::Kind::Note,
                          "Stopped: grbl was reset and keeps its position");
                }
                m_stop.reset();
            } else if (streaming()) {
                failProgram("grbl was reset: the program stopped " + where() +
                                " and the lines in flight are gone",
                            false);
            } else {
                event(MachineEvent::Kind::Note, "grbl was reset (Grbl " + reply.text + ")");
            }
            rememberProgress();
            m_changed.notify_all();
            break;
        }
        default:
            break;
    }
}

void GrblLink::answered(bool ok, int code) {
    // An answer with nothing in flight is ignored.
    if (m_inFlight.empty())
        return;  // an answer to nothing of ours (a reset crossed it)
    const InFlight entry = m_inFlight.front();
    m_inFlight.pop_front();
    m_inFlightBytes -= entry.bytes;
    switch (entry.kind) {
        case InFlight::Kind::Program: {
            if (!m_stream)
                break;
            Stream& s = *m_stream;
            // Answers still arriving after a failure or a stop do not move the count.
            if (s.phase == StreamPhase::Failed || s.phase == StreamPhase::Stopped)
                break;
            s.reportsAtLastAnswer = m_reports;
            if (ok) {
                // max keeps the count from moving back if answers arrive out of step with it.
                s.acknowledged = std::max(s.acknowledged, entry.index + 1);
                // The last answer: grbl's next report says whether the program is done.
                if (s.next == s.lines.size() && m_inFlight.empty())
                    m_statusNow = true;
                checkEnd();
                break;
            }
            const GrblProgramLine& line = s.lines[entry.index];
            // Lines before the failed one stay counted as answered, but the failed one does not.
            s.acknowledged = entry.index;
            failProgram("Line " + std::to_string(line.number) + " of the program ('" +
                            line.original + "'): grbl answered " + GrblErrorText(code) +
                            (s.check ? ". The check stopped there"
                                     : ". The program stopped there and grbl is held: Stop "
                                       "resets it"),
                        !s.check);
            break;
        }
        case InFlight::Kind::Mdi:
            if (m_mdi) {
                m_mdi->answered = true;
                m_mdi->refusal = ok ? std::string() : GrblErrorText(code);
                // An abandoned line is cleared here, so the next runLine is not blocked.
                if (m_mdi->abandoned)
                    m_mdi.reset();
            }
            m_changed.notify_all();
            break;
        case InFlight::Kind::System:
            event(MachineEvent::Kind::Note,
                  ok ? "grbl is unlocked ($X): check its position before it moves"
                     : "grbl refused $X: " + GrblErrorText(code));
            break;
    }
}

void GrblLink::failProgram(std::string text, bool hold) {
    // Queued behind anything already in m_out and written on run's next pass.
    if (hold)
        m_out += kGrblFeedHold;
    if (m_stream) {
        // Ends an open pause, so held covers it before heldSince becomes the end time.
        if (m_stream->phase == StreamPhase::Paused || m_stream->phase == StreamPhase::ToolChange)
            m_stream->held += Clock::now() - m_stream->heldSince;
        m_stream->phase = StreamPhase::Failed;
        m_stream->heldSince = Clock::now();
        m_stream->prompt.clear();
    }
    event(MachineEvent::Kind::Failed, std::move(text));
    rememberProgress();
}

void GrblLink::checkEnd() {
    if (!m_stream || m_stream->phase != StreamPhase::Running)
        return;
    Stream& s = *m_stream;
    // Every line answered, and grbl says after the last answer that it is idle: done.
    if (s.next < s.lines.size() || !m_inFlight.empty() || m_reports <= s.reportsAtLastAnswer ||
        (m_state != "Idle" && m_state != "Check"))
        return;
    s.acknowledged = s.lines.size();
    s.phase = StreamPhase::Finished;
    s.heldSince = Clock::now();
    event(MachineEvent::Kind::Finished,
          "Program finished: '" + s.path + "', " + std::to_string(s.lines.size()) + " lines in " +
              FormatDuration(std::chrono::duration_cast<milliseconds>(s.heldSince - s.start)));
    rememberProgress();
}

void GrblLink::handleStatus(const GrblStatus& report, Clock::time_point now) {
    // Each report also ends a silence and raises the count used by checkEnd and fillLines.
    m_lastReport = now;
    ++m_reports;
    if (m_silent) {
        m_silent = false;
        event(MachineEvent::Kind::Note, "grbl sends status reports again");
    }
    // A report without an offset keeps the one seen before.
    if (report.offset)
        m_offset = report.offset;
    if (report.machine) {
        m_machine = *report.machine;
        if (m_offset) {
            // With machine X 100 and offset X 40, work X is 60. Until an offset has been seen, the
            // work position stays unknown.
            for (std::size_t axis = 0; axis < 3; ++axis)
                m_work[axis] = m_machine[axis] - (*m_offset)[axis];
            m_workKnown = true;
        }
    } else if (report.work) {
        m_work = *report.work;
        m_workKnown = true;
        if (m_offset) {
            // The reverse conversion keeps m_machine current when grbl reports work positions.
            for (std::size_t axis = 0; axis < 3; ++axis)
                m_machine[axis] = m_work[axis] + (*m_offset)[axis];
        }
    }
    if (report.state != m_state) {
        // m_state is empty only before the first report, so that first state raises no event.
        const bool first = m_state.empty();
        m_state = report.state;
        if (!first)
            event(MachineEvent::Kind::State, "grbl: " + stateWords());
    }
    // Only while a Stop's reset is still pending.
    if (m_stop && !m_stop->resetSent) {
        // Stop resets only a machine that stands still: held and at the same place twice.
        const bool standing = m_state == "Hold:0" || m_state == "Idle" || m_state == "Check" ||
                              m_state == "Alarm" || StartsWith(m_state, "Door:0");
        // Whichever position is known; comparing the same kind on both reports is what matters.
        const GrblAxes position = m_workKnown ? m_work : m_machine;
        // A reset goes out only on two reports in a row at one position while standing. The first
        // report only records the position.
        if (standing && m_stop->lastPosition && *m_stop->lastPosition == position) {
            m_out += kGrblSoftReset;
            m_stop->resetSent = true;
        }
        m_stop->lastPosition = position;
    }
    checkEnd();
}

void GrblLink::progressStop(Clock::time_point now) {
    if (!m_stop || m_stop->resetSent)
        return;
    // If grbl never stands still within stopWait, the reset goes out anyway.
    if (now - m_stop->started > m_timing.stopWait) {
        m_out += kGrblSoftReset;
        m_stop->resetSent = true;
        event(MachineEvent::Kind::Note, "grbl did not stand still within " +
                                            Seconds(m_timing.stopWait) + ": reset it anyway");
    }
}

// ---- the seam's objects ----

class GrblScript : public ControllerScript {
public:
    explicit GrblScript(std::shared_ptr<GrblLink> link) : m_link(std::move(link)) {}
    double ReadMachineReadout(std::int16_t number) override {
        // The probe readout checks the link and answers 0.0.
        if (number == kReadoutProbe) {
            m_link->probe();
            return 0.0;
        }
        if (number < kReadoutX || number > kReadoutZ)
            throw ControllerError("ReadMachineReadout(" + std::to_string(number) +
                                  "): grbl has no such readout");
        // The offset from kReadoutX is used as the index into m_work.
        return m_link->readout(number - kReadoutX);
    }
    void RunGCodeLine(const std::string& line) override { m_link->runLine(line); }
    void HandOverProgramFile(const std::string& path) override { m_link->startProgram(path); }

private:
    std::shared_ptr<GrblLink> m_link;
};

class GrblDocument : public ControllerDocument {
public:
    explicit GrblDocument(std::shared_ptr<GrblLink> link) : m_link(std::move(link)) {}
    std::shared_ptr<ControllerScript> RequestScriptObject() override {
        // Each request gets a new script object, and all of them share the one link.
        return std::make_shared<GrblScript>(m_link);
    }

private:
    std::shared_ptr<GrblLink> m_link;
};

class GrblController : public Controller, public ProgramStream {
public:
    GrblController(GrblEndpoint endpoint, GrblTiming timing, GrblStreaming streaming)
        : m_endpoint(std::move(endpoint)),
          m_timing(timing),
          m_streaming(streaming),
          m_shared(std::make_shared<Shared>()) {}

    std::shared_ptr<ControllerDocument> Attach() override {
        std::string error;
        // An empty host selects the serial port; otherwise TCP is used with the connect timeout.
        std::unique_ptr<SerialPort> port =
            m_endpoint.host.empty()
                ? OpenSerialPort(m_endpoint.serialPort, m_endpoint.baud, error)
                : ConnectTcpPort(m_endpoint.host, m_endpoint.port, m_timing.connect, error);
        if (!port) {
            refuse("Cannot reach grbl: " + error);
            return nullptr;
        }
        const std::string describe =
            m_endpoint.host.empty()
                ? m_endpoint.serialPort + " at " + std::to_string(m_endpoint.baud) + " baud"
                : m_endpoint.name();
        auto link =
            std::make_shared<GrblLink>(std::move(port), m_timing, m_streaming, m_shared, describe);
        // The handshake runs on this thread before start. A refusal drops the link, which closes
        // the port with no thread to join.
        const std::string refusal = link->handshake();
        if (!refusal.empty()) {
            refuse(refusal);
            return nullptr;
        }
        {
            std::lock_guard lock(m_shared->mutex);
            // Cleared so that a later failure is reported even if its text matches an earlier one.
            m_shared->lastRefusal.clear();
        }
        link->start();
        {
            std::lock_guard lock(m_mutex);
            // Held weakly: the link lives while documents or scripts hold it. Afterwards current
            // returns nothing, status falls back to lastProgress, and the last holder's destructor
            // joins the thread.
            m_link = link;
        }
        return std::make_shared<GrblDocument>(std::move(link));
    }

    ProgramStream* programStream() override { return this; }

    MachineStatus status() const override {
        if (const std::shared_ptr<GrblLink> link = current())
            return link->status();
        MachineStatus status;
        std::lock_guard lock(m_shared->mutex);
        status.stream = m_shared->lastProgress;
        return status;
    }

    std::vector<MachineEvent> takeEvents() override {
        std::lock_guard lock(m_shared->mutex);
        std::vector<MachineEvent> events;
        events.swap(m_shared->events);
        return events;
    }

    std::string command(StreamCommand command) override {
        if (const std::shared_ptr<GrblLink> link = current())
            return link->command(command);
        // Without a live link every command is refused with this text.
        return "grbl is not connected";
    }

private:
    std::shared_ptr<GrblLink> current() const {
        std::lock_guard lock(m_mutex);
        return m_link.lock();
    }

    void refuse(std::string text) {
        std::lock_guard lock(m_shared->mutex);
        // Repeated identical failures from the worker's back-off are reported once.
        if (text == m_shared->lastRefusal)
            return;  // the same again while the back-off retries
        m_shared->lastRefusal = text;
        m_shared->events.push_back({MachineEvent::Kind::Refused, std::move(text)});
    }

    GrblEndpoint m_endpoint;
    GrblTiming m_timing;
    GrblStreaming m_streaming;
    std::shared_ptr<Shared> m_shared;
    mutable std::mutex m_mutex;
    std::weak_ptr<GrblLink> m_link;
};

}  // namespace

std::string GrblEndpoint::name() const {
    // A TCP endpoint is named host:port, and a serial one by its port.
    return host.empty() ? serialPort : host + ":" + std::to_string(port);
}

std::shared_ptr<Controller> MakeGrblController(GrblEndpoint endpoint, GrblTiming timing,
                                               GrblStreaming streaming) {
    return std::make_shared<GrblController>(std::move(endpoint), timing, streaming);
}

}  // namespace holvane
