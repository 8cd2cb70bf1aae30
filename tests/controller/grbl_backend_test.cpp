/*
 * Runs the grbl backend end to end against a simulator child process, reached through a
 * pseudo-terminal or over TCP, and against FakePort, a pseudo-terminal the test plays itself. The
 * GrblBackend fixture starts the simulator in SetUp, builds a controller for its device and keeps
 * that controller's ProgramStream; collect() moves the stream's new events into the events vector,
 * so the wait helpers see every event since SetUp in order. Each wait goes through Eventually with
 * a deadline. The tests cover attaching, reading positions, Goto through ControllerWorker,
 * streaming programs with tool changes, pause, resume, stop, errors, alarms, a vanishing port and
 * grbl's check mode over a drill corpus.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "controller/controller_link.h"
#include "controller/controller_worker.h"
#include "controller/grbl_controller.h"
#include "controller/grbl_protocol.h"
#include "gcode/gcode_program.h"
#include "gcode/program_file.h"
#include "job/corpus_table.h"
#include "job/reader_test_support.h"
#include "support/grbl_sim_process.h"

// The grbl backend against holvane-sim --grbl, the simulated grbl 1.1h, through a
// pseudo-terminal as a USB board appears. Every wait has a deadline.

namespace holvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks done until it holds or timeout passes.
bool Eventually(const std::function<bool()>& done, milliseconds timeout = seconds(10)) {
    // done is checked before the deadline, so a condition that already holds returns true even
    // with a zero timeout; once the deadline has passed, the next false result returns false.
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        // The condition runs again every 5 ms, so conditions with side effects, such as collecting
        // events or ticking a link, repeat at that rate.
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// A program file that is deleted when the test ends.
class ProgramOnDisk {
public:
    // Writes text as a grbl-dialect program file through WriteProgramFile and keeps the path it
    // chose.
    explicit ProgramOnDisk(const std::string& text)
        : m_path(WriteProgramFile(text, GCodeDialect::Grbl).path) {}
    // Removes the file when the object leaves scope, so each test holds it for as long as its
    // program streams.
    ~ProgramOnDisk() { std::filesystem::remove(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string GrblProgram(const NCJob& job, const AppConfig& settings) {
    // The two true flags, the drill file name, an empty MachineMapping and Euclidean travel stay
    // fixed; only the job and the settings vary between tests.
    const ProgramBuild build =
        BuildGCodeProgram(job, settings, true, true, "board.drl", MachineMapping{},
                          TravelMetric::Euclidean, {}, GCodeDialect::Grbl);
    // The streamed reason is evaluated only when the expectation fails, that is when refusal holds
    // a value, so the dereference never reads an empty optional.
    EXPECT_FALSE(build.refusal) << build.refusal->reason;
    return build.text;
}

class GrblBackend : public ::testing::Test {
protected:
    // The simulator's options for each test.
    virtual std::vector<std::string> simOptions() const { return {"--boot-seconds", "0.1"}; }

    void SetUp() override {
        sim = std::make_unique<test::GrblSimProcess>(simOptions());
        // An empty device means the simulator did not come up; its output is printed to show why,
        // and the assertion ends the test before any controller is built.
        ASSERT_FALSE(sim->device().empty()) << sim->output();
        GrblEndpoint endpoint;
        endpoint.serialPort = sim->device();
        // One test restarts the simulator and repeats these steps, so controller and stream always
        // belong to the current simulator process.
        controller = MakeGrblController(endpoint, timing);
        stream = controller->programStream();
        ASSERT_NE(stream, nullptr);
    }

    std::shared_ptr<ControllerScript> attach() {
        const std::shared_ptr<ControllerDocument> document = controller->Attach();
        // Collecting right after Attach puts the connection events into events before a test looks
        // at events[0].
        collect();
        // A failed Attach yields nullptr, which each test asserts against before using the script.
        return document ? document->RequestScriptObject() : nullptr;
    }

    // Every event so far, oldest first.
    const std::vector<MachineEvent>& collect() {
        // takeEvents hands over only events not taken before, so appending here keeps the whole
        // history in events.
        for (MachineEvent& event : stream->takeEvents())
            events.push_back(std::move(event));
        return events;
    }
    // The first event of kind (after skip of them), once it came.
    std::optional<MachineEvent> waitForEvent(MachineEvent::Kind kind,
                                             milliseconds timeout = seconds(15), int skip = 0) {
        // found stays empty when the timeout passes, so callers assert on it before dereferencing
        // it.
        std::optional<MachineEvent> found;
        Eventually(
            [&] {
                int seen = 0;
                for (const MachineEvent& event : collect()) {
                    // seen counts only events of kind; with skip 1 the second ToolChange matches,
                    // so the first one, still in events, is passed over.
                    if (event.kind == kind && seen++ == skip) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    bool waitForText(const std::string& text, milliseconds timeout = seconds(5)) {
        return Eventually(
            [&] {
                for (const MachineEvent& event : collect()) {
                    // Matches the whole text exactly, not a part of it.
                    if (event.text == text)
                        return true;
                }
                return false;
            },
            timeout);
    }
    int count(MachineEvent::Kind kind) {
        int n = 0;
        for (const MachineEvent& event : collect())
            n += event.kind == kind;
        return n;
    }
    bool waitForState(const std::string& state, milliseconds timeout = seconds(10)) {
        // Reads the stream's status anew on each check; the state is grbl's own word, such as
        // "Idle", "Run" or "Hold:0".
        return Eventually([&] { return stream->status().state == state; }, timeout);
    }
    GrblAxes work(ControllerScript& script) {
        // The three readouts are compared with == against GrblAxes, so tests expect the exact
        // values they moved to.
        return {script.ReadMachineReadout(kReadoutX), script.ReadMachineReadout(kReadoutY),
                script.ReadMachineReadout(kReadoutZ)};
    }

    // Default timing for the fixture tests; the attach and TCP tests build shorter timings of
    // their own.
    GrblTiming timing;
    std::unique_ptr<test::GrblSimProcess> sim;
    std::shared_ptr<Controller> controller;
    // Points into controller and stays valid only while that controller lives.
    ProgramStream* stream = nullptr;
    // Every event collected since SetUp, oldest first; GrblCheckMode::check looks only past the
    // size it recorded to see one program's events.
    std::vector<MachineEvent> events;
};

TEST_F(GrblBackend, ConnectsAfterTheBannerAndReportsVersionAndState) {
    const auto script = attach();
    ASSERT_NE(script, nullptr);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, MachineEvent::Kind::Connected);
    EXPECT_EQ(events[0].text,
              "Connected to Grbl 1.1h on " + sim->device() + " at 115200 baud: Idle");
    // The second event carries grbl's parser modes, the answer to the $G it was sent.
    EXPECT_EQ(events[1].text, "grbl's modes: G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0");
    // It waited for the banner before asking: $$ and $G reached grbl whole.
    EXPECT_TRUE(sim->waitFor("LINE $$\nLINE $G\n", seconds(1))) << sim->output();
    const MachineStatus status = stream->status();
    EXPECT_TRUE(status.reporting);
    EXPECT_EQ(status.state, "Idle");
    EXPECT_EQ(status.stateText, "Idle");
    EXPECT_EQ(status.stream.phase, StreamPhase::None);
    // The probe readout is accepted, while an id the backend does not know, 5 here, throws
    // ControllerError.
    script->ReadMachineReadout(kReadoutProbe);
    EXPECT_THROW(script->ReadMachineReadout(5), ControllerError);
}

TEST_F(GrblBackend, ReadsTheWorkPositionWithTheOffsetGrblSendsNowAndThen) {
    const auto script = attach();
    ASSERT_NE(script, nullptr);
    script->RunGCodeLine("G0 X10 Y5 Z-1");
    // Motion takes time, so the position is awaited instead of read at once.
    ASSERT_TRUE(Eventually([&] { return work(*script) == GrblAxes{10, 5, -1}; }));
    // A new offset comes with the next report; the readouts are the work position.
    script->RunGCodeLine("G10 L20 P1 X1 Y2 Z3");
    ASSERT_TRUE(Eventually([&] { return work(*script) == GrblAxes{1, 2, 3}; }));
    // Later reports leave the offset out; it is remembered.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(work(*script), (GrblAxes{1, 2, 3}));
    // grbl reporting the work position itself gives the same.
    script->RunGCodeLine("$10=0");
    script->RunGCodeLine("G0 X4");
    ASSERT_TRUE(Eventually([&] { return work(*script) == GrblAxes{4, 2, 3}; }));
}

TEST_F(GrblBackend, LocatesAndGoesToAPadThroughTheWorkerAndRefusesWhileHeld) {
    // A 50 ms poll period and a 200 ms cap on the back-off, so the display follows the simulator
    // closely.
    ControllerWorker worker(controller, nullptr, {milliseconds(50), milliseconds(200)});
    // Retries post until the worker takes the request, then gathers results until the first one
    // arrives; an empty ControllerResult comes back if none came, so the expectations still run.
    auto ask = [&](ControllerRequest request) {
        EXPECT_TRUE(Eventually([&] { return worker.post(request); }));
        std::vector<ControllerResult> results;
        EXPECT_TRUE(Eventually([&] {
            for (ControllerResult& result : worker.takeResults())
                results.push_back(std::move(result));
            return !results.empty();
        }));
        return results.empty() ? ControllerResult{} : results.front();
    };
    ASSERT_TRUE(Eventually([&] { return worker.display().online; }));
    ControllerRequest gotoPad;
    gotoPad.kind = ControllerRequest::Kind::Goto;
    gotoPad.clearance = 5;
    gotoPad.liftLine = "G0 Z5.000";
    gotoPad.moveLine = "G0 X12.50000 Y-3.25000";
    // Both lines ran, so the tool stood below clearance 5 when the Goto read its height.
    const ControllerResult went = ask(gotoPad);
    EXPECT_EQ(went.outcome, ControllerResult::Outcome::Done) << went.error;
    EXPECT_THAT(went.lines, ::testing::ElementsAre("G0 Z5.000", "G0 X12.50000 Y-3.25000"));
    ASSERT_TRUE(Eventually([&] {
        const ControllerDisplay shown = worker.display();
        // The texts keep three decimals, so 12.50000 shows as "12.500" and the lift's Z5.000 as
        // "5.000".
        return shown.x == "12.500" && shown.y == "-3.250" && shown.z == "5.000" &&
               shown.machine.state == "Idle";
    }));
    ControllerRequest locate;
    // A default-constructed request reads the position, as in the worker tests.
    const ControllerResult located = ask(locate);
    EXPECT_EQ(located.outcome, ControllerResult::Outcome::Done);
    EXPECT_EQ(located.x, 12.5);
    EXPECT_EQ(located.y, -3.25);

    // Held, grbl takes no MDI line: Goto is refused with the reason.
    EXPECT_EQ(worker.streamCommand(StreamCommand::Pause), "grbl is Idle: nothing to pause");
    gotoPad.moveLine = "G1 X0 Y0 F100";
    // The slow G1 feed keeps grbl in Run long enough to pause it; this answer itself is not
    // checked.
    ask(gotoPad);
    ASSERT_TRUE(Eventually([&] { return worker.display().machine.state == "Run"; }));
    EXPECT_EQ(worker.streamCommand(StreamCommand::Pause), "");
    ASSERT_TRUE(Eventually([&] { return worker.display().machine.state == "Hold:0"; }));
    // While held, grbl takes no MDI line, and the error names grbl's state text.
    const ControllerResult refused = ask(gotoPad);
    EXPECT_EQ(refused.outcome, ControllerResult::Outcome::Failed);
    EXPECT_EQ(refused.error, "RunGCodeLine: grbl is Hold (ready to resume), not idle");
    EXPECT_EQ(worker.streamCommand(StreamCommand::Resume), "");
    bool sawStates = false;
    // The worker relays grbl's state changes as event texts; the Hold one must be among them.
    Eventually([&] {
        for (const MachineEvent& event : worker.takeEvents())
            sawStates = sawStates || event.text == "grbl: Hold (ready to resume)";
        return sawStates;
    });
    EXPECT_TRUE(sawStates);
}

TEST_F(GrblBackend, RunsASmallBoardInMotionThroughItsToolChangesToItsEnd) {
    // Replaces the fixture's simulator with one started with --time-scale 20, then rebuilds
    // controller and stream for it as SetUp does.
    sim->stop();
    sim = std::make_unique<test::GrblSimProcess>(
        std::vector<std::string>{"--boot-seconds", "0.1", "--time-scale", "20"});
    GrblEndpoint endpoint;
    endpoint.serialPort = sim->device();
    controller = MakeGrblController(endpoint, timing);
    stream = controller->programStream();
    const auto script = attach();
    ASSERT_NE(script, nullptr);

    // T1 (0.8 mm) drills (5, 5) and (10, 5), then T2 (1.0 mm) drills (10, 10), so the program
    // holds two tool changes.
    NCJob job;
    job.defineTool(1, 0.8);
    job.defineTool(2, 1.0);
    job.currentTool = job.findTool(1);
    job.addHit(5, 5);
    job.addHit(10, 5);
    job.currentTool = job.findTool(2);
    job.addHit(10, 10);
    AppConfig settings;
    settings.clearance = 2;
    settings.drillDepth = -1;
    settings.plungeSpeed = 300;
    settings.spindleSpeed = 10000;
    // spindleSpeed 10000 and spinUpDwell 0.5 show up in the sent lines as M3S10000 and G4P0.5,
    // checked at the end.
    settings.spinUpDwell = 0.5;
    const ProgramOnDisk program(GrblProgram(job, settings));
    script->HandOverProgramFile(program.path());
    // HandOverProgramFile returns with the stream already Running.
    EXPECT_EQ(stream->status().stream.phase, StreamPhase::Running);
    EXPECT_THROW(script->RunGCodeLine("G0 X0"), ControllerError);  // not while a program runs

    // The first tool: the program waits with grbl idle and the spindle off.
    const auto first = waitForEvent(MachineEvent::Kind::ToolChange);
    ASSERT_TRUE(first);
    // The prompt carries the program's line number, the tool number and its diameter with three
    // decimals.
    EXPECT_EQ(first->text, "Tool change at line 5: put in T1 Drill 0.800 mm, then press Resume");
    EXPECT_EQ(stream->status().stream.phase, StreamPhase::ToolChange);
    EXPECT_EQ(stream->status().stream.prompt, first->text);
    // At the tool change grbl itself is idle, so the operator's G0 Z5 below is accepted though a
    // program is loaded.
    EXPECT_EQ(stream->status().state, "Idle");
    EXPECT_EQ(stream->command(StreamCommand::Pause),
              "The program waits at a tool change already: Resume goes on");
    // Meanwhile the operator may move the machine.
    script->RunGCodeLine("G0 Z5");
    EXPECT_TRUE(Eventually([&] { return work(*script)[2] == 5; }));
    EXPECT_EQ(stream->command(StreamCommand::Resume), "");
    // skip 1 waits for the second ToolChange; the first is still in events.
    const auto second = waitForEvent(MachineEvent::Kind::ToolChange, seconds(15), 1);
    ASSERT_TRUE(second);
    EXPECT_THAT(second->text, HasSubstr("put in T2 Drill 1.000 mm"));
    EXPECT_EQ(stream->command(StreamCommand::Resume), "");

    const auto finished = waitForEvent(MachineEvent::Kind::Finished);
    ASSERT_TRUE(finished);
    EXPECT_THAT(finished->text, StartsWith("Program finished: '" + program.path() + "', "));
    const StreamProgress done = stream->status().stream;
    EXPECT_EQ(done.phase, StreamPhase::Finished);
    // Every line sent was acknowledged: acknowledged equals total.
    EXPECT_EQ(done.acknowledged, done.total);
    // It ends over the last hole at the clearance, and grbl never saw an M0.
    EXPECT_EQ(work(*script), (GrblAxes{10, 10, 2}));
    EXPECT_THAT(sim->output(), Not(HasSubstr("LINE M0")));
    EXPECT_THAT(sim->output(), HasSubstr("LINE M3S10000\nLINE G4P0.5\n"));
    // No "LOST" in the log means the backend never overflowed grbl's receive buffer, unlike the
    // uncounted sender tested further down.
    EXPECT_THAT(sim->output(), Not(HasSubstr("LOST")));
}

TEST_F(GrblBackend, PausesResumesAndStopsAProgram) {
    const auto script = attach();
    ASSERT_NE(script, nullptr);
    // Millimetres, absolute positions and feed per minute, then 40 one-millimetre moves up to X40
    // and M2.
    std::string text = "G21 G90 G94\n";
    for (int n = 1; n <= 40; ++n)
        text += "G1 X" + std::to_string(n) + " F300\n";  // 0.2 s each
    text += "M2\n";
    const ProgramOnDisk program(text);
    script->HandOverProgramFile(program.path());
    ASSERT_TRUE(waitForState("Run"));
    // More than three acknowledged lines means the program is under way before it is paused.
    ASSERT_TRUE(Eventually([&] { return stream->status().stream.acknowledged > 3; }));

    EXPECT_EQ(stream->command(StreamCommand::Pause), "");
    // The phase turns Paused at once, while grbl's own state reaches Hold:0 a little later.
    EXPECT_EQ(stream->status().stream.phase, StreamPhase::Paused);
    ASSERT_TRUE(waitForState("Hold:0"));
    const GrblAxes held = work(*script);
    // 400 ms without any change in position shows the hold stopped the motion.
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(work(*script), held);
    EXPECT_EQ(stream->command(StreamCommand::Pause), "The program is paused already");
    // canResume is true while paused and false again after Resume.
    EXPECT_TRUE(stream->status().canResume);

    EXPECT_EQ(stream->command(StreamCommand::Resume), "");
    EXPECT_EQ(stream->status().stream.phase, StreamPhase::Running);
    ASSERT_TRUE(waitForState("Run"));
    // More than 1 mm past the held X shows that motion really resumed.
    ASSERT_TRUE(Eventually([&] { return work(*script)[0] > held[0] + 1; }));
    EXPECT_FALSE(stream->status().canResume);
    const StreamProgress running = stream->status().stream;
    EXPECT_GT(running.elapsed.count(), 0);
    // remaining is optional; it must hold a value while the stream runs.
    ASSERT_TRUE(running.remaining);

    EXPECT_EQ(stream->command(StreamCommand::Stop), "");
    const auto stopped = waitForEvent(MachineEvent::Kind::Stopped);
    ASSERT_TRUE(stopped);
    EXPECT_THAT(stopped->text, StartsWith("Stopped after "));
    EXPECT_THAT(stopped->text, HasSubstr("grbl was reset and keeps its position"));
    EXPECT_EQ(stream->status().stream.phase, StreamPhase::Stopped);
    ASSERT_TRUE(waitForState("Idle"));
    // Stopped standing: reset without an alarm, where it stood.
    EXPECT_THAT(sim->output(), HasSubstr("RESET"));
    EXPECT_THAT(sim->output(), Not(HasSubstr("ALARM")));
    const GrblAxes at = work(*script);
    // The stop came mid-program: X lies past the held point and short of the final 40.
    EXPECT_GT(at[0], held[0]);
    EXPECT_LT(at[0], 40);
    // After the stop nothing runs, so a second Stop is refused with grbl's state.
    EXPECT_EQ(stream->command(StreamCommand::Stop), "grbl is Idle: nothing to stop");
}

TEST_F(GrblBackend, AnErrorStopsTheProgramAtItsLineAndLeavesGrblHeld) {
    const auto script = attach();
    ASSERT_NE(script, nullptr);
    std::string text;
    for (int n = 1; n <= 70; ++n)
        text += n == 57 ? "G64 (LinuxCNC's path mode)\n" : "G1 X0." + std::to_string(n) + " F60\n";
    const ProgramOnDisk program(text);
    script->HandOverProgramFile(program.path());
    const auto failed = waitForEvent(MachineEvent::Kind::Failed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text,
              "Line 57 of the program ('G64 (LinuxCNC's path mode)'): grbl answered error:20 "
              "(Unsupported or invalid g-code command found in block). The program stopped "
              "there and grbl is held: Stop resets it");
    const StreamProgress progress = stream->status().stream;
    EXPECT_EQ(progress.phase, StreamPhase::Failed);
    // The 56 lines before the bad one were acknowledged, and the bad one was not.
    EXPECT_EQ(progress.acknowledged, 56u);
    ASSERT_TRUE(waitForState("Hold:0"));
    // A failed stream is not continued; only Stop, which resets grbl, gets it out of Hold.
    EXPECT_EQ(stream->command(StreamCommand::Resume),
              "The program stopped at an error and is not continued: Stop resets grbl");
    EXPECT_FALSE(stream->status().canResume);
    // Nothing went out after the error's answer: the lines in flight then (at most 127
    // bytes, eleven of these) are the last grbl got.
    std::this_thread::sleep_for(milliseconds(300));
    // The log shows the lines without their spaces; the 56th and the 57th reached grbl in order.
    EXPECT_THAT(sim->output(), HasSubstr("LINE G1X0.56F60\nLINE G64\n"));
    EXPECT_THAT(sim->output(), Not(HasSubstr("LINE G1X0.69F60\n")));
    EXPECT_EQ(stream->command(StreamCommand::Stop), "");
    ASSERT_TRUE(waitForState("Idle"));
}

TEST_F(GrblBackend, AnAlarmStopsTheProgramAndAfterReconnectingUnlockClearsIt) {
    // The link's ticks do the attaching and polling in this test.
    ControllerLink link(controller);
    ASSERT_TRUE(link.tick().online);
    // From X-1 and X-2 the third move to X5 leaves the soft-limit travel, so grbl raises its alarm
    // after two of the four lines.
    const ProgramOnDisk program("G0 X-1\nG0 X-2\nG0 X5 (beyond the travel)\nG0 X-3\n");
    {
        // The script is held only inside this block and released before the link ticks again.
        const auto script = link.GetControllerScript();
        // $22=1 turns homing on, which grbl requires before $20=1 turns soft limits on.
        script->RunGCodeLine("$22=1");
        script->RunGCodeLine("$20=1");
        script->HandOverProgramFile(program.path());
    }
    const auto failed = waitForEvent(MachineEvent::Kind::Failed);
    ASSERT_TRUE(failed);
    EXPECT_THAT(failed->text, StartsWith("grbl raised ALARM:2 (Soft limit: "));
    EXPECT_THAT(failed->text, HasSubstr("the program stopped after 2 of 4 lines (next: line 3)"));
    // Then grbl answers nothing, not even status requests: the link drops.
    ASSERT_TRUE(Eventually([&] { return !link.tick().online; }, seconds(5)));
    ASSERT_TRUE(waitForEvent(MachineEvent::Kind::Lost));
    // Opening the port again resets the board; it comes back locked.
    ASSERT_TRUE(Eventually([&] { return link.tick().online; }, seconds(10)));
    // Exactly two Connected events: the first attach and this reconnection.
    ASSERT_EQ(count(MachineEvent::Kind::Connected), 2);
    EXPECT_TRUE(waitForText("grbl is in alarm: Unlock it (or home it) before it moves"));
    EXPECT_EQ(stream->status().state, "Alarm");
    EXPECT_TRUE(stream->status().canUnlock);
    // A locked grbl takes no motion, so RunGCodeLine throws.
    EXPECT_THROW(link.GetControllerScript()->RunGCodeLine("G0 X-1"), ControllerError);
    EXPECT_EQ(stream->command(StreamCommand::Unlock), "");
    ASSERT_TRUE(waitForState("Idle"));
    EXPECT_TRUE(waitForText("grbl is unlocked ($X): check its position before it moves"));
    // Unlock is refused once grbl has left the alarm, and canUnlock turns false with it.
    EXPECT_EQ(stream->command(StreamCommand::Unlock), "grbl is Idle, not in alarm");
    EXPECT_FALSE(stream->status().canUnlock);
}

TEST_F(GrblBackend, AVanishingPortStopsTheProgramAndSaysSo) {
    const auto script = attach();
    ASSERT_NE(script, nullptr);
    std::string text;
    for (int n = 1; n <= 50; ++n)
        text += "G1 X" + std::to_string(n) + " F300\n";
    const ProgramOnDisk program(text);
    script->HandOverProgramFile(program.path());
    // After the third acknowledgement the simulator is stopped while the program is still
    // streaming.
    ASSERT_TRUE(Eventually([&] { return stream->status().stream.acknowledged > 2; }));
    sim->stop();
    const auto lost = waitForEvent(MachineEvent::Kind::Lost);
    ASSERT_TRUE(lost);
    EXPECT_THAT(lost->text, StartsWith("Lost " + sim->device() + ": "));
    EXPECT_THAT(lost->text, HasSubstr(". The program stopped after "));
    // The stream ends Failed, not Stopped, and status reporting ends with the port.
    EXPECT_EQ(stream->status().stream.phase, StreamPhase::Failed);
    EXPECT_FALSE(stream->status().reporting);
    EXPECT_THROW(script->ReadMachineReadout(kReadoutX), ControllerError);
    // Attaching again fails because the device is gone, and the newest event says why.
    EXPECT_EQ(controller->Attach(), nullptr);
    EXPECT_THAT(collect().back().text, StartsWith("Cannot reach grbl: cannot open "));
}

TEST_F(GrblBackend, AWrongSenderThatDoesNotCountLosesBytes) {
    // What a sender that writes lines without counting does to grbl: it writes on while grbl
    // is busy, and the receive buffer throws bytes away.
    const int fd = ::open(sim->device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    ASSERT_TRUE(sim->waitFor("POWER ON", seconds(2)));
    std::this_thread::sleep_for(milliseconds(300));  // the banner
    // M0 pauses grbl after that line, so the G0 lines that follow pile up in its receive buffer.
    std::string lines = "M0\n";
    // Each "G0 X1\n" is 6 bytes, 180 in all after the 3 bytes of "M0\n".
    for (int n = 0; n < 30; ++n)
        lines += "G0 X1\n";
    ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_TRUE(sim->waitFor("LOST ", seconds(2)));
    // "~" is grbl's cycle start, which ends the M0 pause so the kept lines get answered.
    ASSERT_EQ(::write(fd, "~", 1), 1);
    std::string answers;
    // The condition never returns true, so this reads answers for the full 800 ms.
    Eventually(
        [&] {
            char chunk[1024];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                const ssize_t got = ::read(fd, chunk, sizeof chunk);
                if (got > 0)
                    answers.append(chunk, static_cast<std::size_t>(got));
            }
            return false;
        },
        milliseconds(800));
    ::close(fd);
    int oks = 0;
    // Counts every "ok" in the answers, searching again one character past each match.
    for (std::size_t at = answers.find("ok"); at != std::string::npos;
         at = answers.find("ok", at + 1))
        ++oks;
    // 3 + 30 * 6 bytes sent: grbl took the M0 out, then kept 128 bytes (21 whole lines) while
    // it held; the M0 and those lines were answered, the rest was lost.
    EXPECT_EQ(oks, 22) << answers;
    // Of the 180 bytes of G0 lines, 128 were kept and 180 - 128 = 52 lost; the 21 kept lines plus
    // the M0 give the 22 oks.
    EXPECT_THAT(sim->output(), HasSubstr("LOST 52 bytes: the receive buffer was full"));
}

// A pseudo-terminal of the test's own that plays something that is not grbl 1.1: it says
// says once the port is open, and answers each status request with status.
class FakePort {
public:
    // Opens a pseudo-terminal master, makes its slave usable and keeps the slave's path as the
    // device the backend opens.
    FakePort(std::string says, std::string status)
        : m_says(std::move(says)), m_status(std::move(status)) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(m_master);
        ::unlockpt(m_master);
        m_device = ::ptsname(m_master);
        ::close(::open(m_device.c_str(), O_RDWR | O_NOCTTY));  // the master now sees an opening
        m_thread = std::thread([this] {
            // Once the port is open, says what it says, then swallows what comes.
            pollfd p{m_master, POLLIN, 0};
            // Waits while the master reports POLLHUP, that is while no one holds the device open;
            // the brief open and close above puts the master in that state until the backend opens
            // it.
            while (!m_stop && ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP))
                std::this_thread::sleep_for(milliseconds(5));
            // 50 ms after the opening, says is written once, like a banner; an empty says writes
            // nothing.
            std::this_thread::sleep_for(milliseconds(50));
            if (!m_says.empty())
                (void)!::write(m_master, m_says.data(), m_says.size());
            char chunk[256];
            while (!m_stop) {
                // The 20 ms poll timeout lets the loop notice m_stop even when nothing arrives.
                if (::poll(&p, 1, 20) != 1)
                    continue;
                const ssize_t got = ::read(m_master, chunk, sizeof chunk);
                if (got <= 0) {
                    std::this_thread::sleep_for(milliseconds(5));
                    continue;
                }
                // A chunk holding '?' gets status back once, however many '?' it holds.
                if (!m_status.empty() &&
                    std::string_view(chunk, got).find('?') != std::string::npos)
                    (void)!::write(m_master, m_status.data(), m_status.size());
            }
        });
    }
    ~FakePort() {
        // m_stop is set before join, or the thread would never leave its loops; the master closes
        // only after the thread has stopped using it.
        m_stop = true;
        m_thread.join();
        ::close(m_master);
    }
    const std::string& device() const { return m_device; }

private:
    std::string m_says;
    std::string m_status;
    int m_master = -1;
    std::string m_device;
    // Atomic because the thread reads it while the destructor writes it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(GrblBackendAttach, APortWithoutGrbl11IsReportedAndClosed) {
    GrblTiming quick;
    // Short banner and probe waits keep each refused attach well under the 3 s the test allows.
    quick.banner = milliseconds(400);
    quick.probe = milliseconds(200);
    struct Case {
        const char* says;
        const char* status;
        std::string refusal;  // after the device's name
    };
    // Three devices that are not a usable grbl 1.1: one silent, one that prints a grbl 0.9 banner,
    // and one without a banner whose status says Run.
    const Case cases[] = {
        {"", "", " within 1.0 s: closed"},
        {"\r\nGrbl 0.9j ['$' for help]\r\n", "", ": grbl 1.1 or later is needed"},
        {"", "<Run|MPos:0.000,0.000,0.000|FS:0,0>\r\n",
         " is busy (Run (running)): connect again once it is idle"},
    };
    for (const Case& c : cases) {
        FakePort port(c.says, c.status);
        GrblEndpoint endpoint;
        endpoint.serialPort = port.device();
        const auto controller = MakeGrblController(endpoint, quick);
        const auto start = Clock::now();
        EXPECT_EQ(controller->Attach(), nullptr);
        EXPECT_LT(Clock::now() - start, seconds(3));
        const auto events = controller->programStream()->takeEvents();
        // Each failed attach leaves exactly one Refused event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, MachineEvent::Kind::Refused);
        EXPECT_THAT(events[0].text, HasSubstr(port.device() + c.refusal));
        // Closed: the port opens again at once.
        const int fd = ::open(port.device().c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd, 0);
        ::close(fd);
        // Failing again the same way is not reported twice.
        if (*c.says == '\0' && *c.status == '\0') {
            EXPECT_EQ(controller->Attach(), nullptr);
            EXPECT_TRUE(controller->programStream()->takeEvents().empty());
        }
    }
}

TEST(GrblBackendAttach, AMissingPortIsReportedAtOnce) {
    GrblEndpoint endpoint;
    endpoint.serialPort = "/dev/no-such-grbl";
    const auto controller = MakeGrblController(endpoint);
    EXPECT_EQ(controller->Attach(), nullptr);
    const auto events = controller->programStream()->takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text,
              "Cannot reach grbl: cannot open /dev/no-such-grbl: No such file or directory");
    // Without a connection the stream refuses Pause with this text.
    EXPECT_EQ(controller->programStream()->command(StreamCommand::Pause), "grbl is not connected");
}

TEST(GrblBackendTcp, ReachesANetworkedBoardAndResetsItWhenItPrintsNoBanner) {
    test::GrblSimProcess sim({"--port", "0", "--boot-seconds", "0.1"});
    ASSERT_THAT(sim.device(), StartsWith("127.0.0.1:"));
    ASSERT_TRUE(sim.waitFor("POWER ON", seconds(1)));
    std::this_thread::sleep_for(milliseconds(300));  // its banner went to nobody
    GrblEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    // The port is the number after the colon in the device name.
    endpoint.port = std::stoi(sim.device().substr(sim.device().find(':') + 1));
    GrblTiming timing;
    timing.banner = milliseconds(300);
    const auto controller = MakeGrblController(endpoint, timing);
    const auto document = controller->Attach();
    ASSERT_NE(document, nullptr);
    const auto events = controller->programStream()->takeEvents();
    ASSERT_FALSE(events.empty());
    // The connection text for a networked board names host and port without a baud rate.
    EXPECT_EQ(events[0].text, "Connected to Grbl 1.1h on " + sim.device() + ": Idle");
    // A networked board does not reset as it is reached: grbl was asked for its status, then
    // reset for its banner.
    EXPECT_TRUE(sim.waitFor("RESET", seconds(1)));
    const auto script = document->RequestScriptObject();
    script->RunGCodeLine("G0 X1.5");
    EXPECT_TRUE(Eventually([&] { return script->ReadMachineReadout(kReadoutX) == 1.5; }));
}

// Programs checked by grbl's parser in check mode ($C), as senders check a program first.
class GrblCheckMode : public GrblBackend {
protected:
    // Returns the options member, so a subclass can change it before SetUp starts the simulator.
    std::vector<std::string> simOptions() const override { return options; }
    // The fixture's default boot time, with --quiet added.
    std::vector<std::string> options = {"--boot-seconds", "0.1", "--quiet"};

    // Streams text in check mode to its end; the events of a failure otherwise.
    void check(const std::shared_ptr<ControllerScript>& script, const std::string& text,
               const std::string& name, milliseconds timeout) {
        const ProgramOnDisk program(text);
        // The event count before the hand-over marks where this program's own events start.
        const std::size_t before = events.size();
        script->HandOverProgramFile(program.path());
        ASSERT_TRUE(Eventually(
            [&] {
                const StreamPhase phase = stream->status().stream.phase;
                return phase == StreamPhase::Finished || phase == StreamPhase::Failed;
            },
            timeout))
            << name;
        // Collects the last events so the loop below sees all of this program's.
        collect();
        for (std::size_t n = before; n < events.size(); ++n)
            EXPECT_NE(events[n].kind, MachineEvent::Kind::Failed) << name << ": " << events[n].text;
        const StreamProgress done = stream->status().stream;
        // The events are checked before the phase, so a program that ended Failed reports its
        // failure texts under name.
        EXPECT_EQ(done.phase, StreamPhase::Finished) << name;
        EXPECT_EQ(done.acknowledged, done.total) << name;
    }
};

TEST_F(GrblCheckMode, StreamsACorpusProgramToItsEnd) {
    const std::string path =
        std::string(HOLVANE_CORPUS_DIR) + "/altium/SE_SG_IF_V2.TXT";  // 427 holes
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no corpus at " << HOLVANE_CORPUS_DIR;
    const auto script = attach();
    ASSERT_NE(script, nullptr);
    // $C puts grbl in check mode, where it parses and answers each line without moving; its state
    // becomes "Check".
    script->RunGCodeLine("$C");
    ASSERT_TRUE(waitForState("Check"));
    const auto read = test::ReadDrillFile(path);
    AppConfig settings;
    settings.spindleSpeed = 12000;
    check(script, GrblProgram(*read.job, settings), path, seconds(30));
    EXPECT_THAT(sim->output(), Not(HasSubstr("LOST")));
}

class GrblCheckModeFast : public GrblCheckMode {
protected:
    void SetUp() override {
        // The line without its 115200 baud and the parser without its time: only the rules.
        options.insert(options.end(), {"--baud", "0", "--line-seconds", "0"});
        GrblCheckMode::SetUp();
    }
};

TEST_F(GrblCheckModeFast, EveryCorpusProgramPassesGrblsParser) {
    if (!std::filesystem::is_directory(HOLVANE_CORPUS_DIR))
        GTEST_SKIP() << "no corpus at " << HOLVANE_CORPUS_DIR;
    const auto script = attach();
    ASSERT_NE(script, nullptr);
    script->RunGCodeLine("$C");
    ASSERT_TRUE(waitForState("Check"));
    for (const test::CorpusFile& file : test::kCorpus) {
        const std::string path = std::string(HOLVANE_CORPUS_DIR) + "/" + file.path;
        const auto read = test::ReadDrillFile(path);
        // Explicit moves and the plain cycle for every file; the pecking cycles, many lines a
        // hole, for the small ones.
        std::vector<std::string> cycles = {"", "G81"};
        // Files of 50 holes or fewer also get the pecking cycles with Q0.5.
        if (file.holes <= 50)
            cycles.insert(cycles.end(), {"G83 Q0.5", "G73 Q0.5"});
        for (const std::string& canned : cycles) {
            AppConfig settings;
            settings.metric = file.metric;
            settings.cannedDrill = !canned.empty();
            settings.cannedCode = canned;
            // Inch files get heights, feeds and steps sized in inches.
            if (!file.metric) {
                settings.clearance = 0.4;
                settings.drillDepth = -0.1;
                settings.plungeSpeed = 5;
                settings.routeSpeed = 18;
                // Only the pecking codes are longer than 3, so "G83 Q0.5" becomes "G83 Q0.02"
                // while "G81" keeps its text.
                if (canned.size() > 3)
                    settings.cannedCode = canned.substr(0, 4) + "Q0.02";
            }
            settings.routeStepping = true;
            // A route step of 0.8 for metric files and 0.03 for inch files.
            settings.routeStep = file.metric ? 0.8 : 0.03;
            settings.spindleSpeed = 10000;
            // The cycles with the shortest order and a retract height below the clearance.
            if (!canned.empty()) {
                settings.order = DrillOrder::Shortest;
                settings.retract = file.metric ? 1.0 : 0.04;
            }
            // Each file and cycle is checked under its own name, so a failure points to the
            // program that caused it.
            check(script, GrblProgram(*read.job, settings), path + " " + canned, seconds(60));
        }
    }
}

}  // namespace
}  // namespace holvane
