#include "session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>

#include "support/fake_controller.h"
#include "support/scratch_dir.h"
#include "support/temporary_dir.h"

// The operator's commands without a window: the session with a controller played in memory,
// its prompts answered and its log recorded.

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers every question and records what was asked.
class FakePrompts : public SessionPrompts {
public:
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    std::deque<bool> answers;                      // Yes/No, in order; No when empty
    std::deque<std::optional<std::string>> files;  // chosen files, in order; cancel when empty
    std::deque<std::optional<std::string>> programFiles;  // files to save programs in

    void message(const std::string& text) override { messages.push_back(text); }
    void error(const std::string& text) override { errors.push_back(text); }
    bool askYesNo(const std::string& caption, const std::string& text) override {
        questions.push_back(caption + ": " + text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> chooseProgramFile() override {
        if (programFiles.empty())
            return std::nullopt;
        auto file = programFiles.front();
        programFiles.pop_front();
        return file;
    }
    std::optional<std::string> chooseDrillFile() override {
        if (files.empty())
            return std::nullopt;
        auto file = files.front();
        files.pop_front();
        return file;
    }
};

// Keeps what the session tells its front-end.
class RecordingObserver : public SessionObserver {
public:
    std::vector<std::string> lines;
    std::string status;
    int jobChanges = 0;
    int repaints = 0;

    void log(std::string_view line) override { lines.emplace_back(line); }
    void repaint(const ScreenRect&) override { ++repaints; }
    void showStatus(const std::string& text) override { status = text; }
    void jobChanged() override { ++jobChanges; }
    void controllerChanged() override {}
};

// Five pads: (1.5, -2.25), (10, 0), (0, 10), (10, 10) and (5, 0), then a routed cut.
constexpr const char* kPads =
    "M48\nMETRIC\nT1C0.8\nT2C2.0\n%\nT1\nX1.5Y-2.25\nX10.Y0.\nX0.Y10.\nX10.Y10.\nX5.Y0.\n"
    "T2\nG00X0.Y0.\nM15\nG01X10.Y0.\nM16\nG05\nM30\n";

// A session with a board open in an 800 x 600 drawing, the machine simulated in memory and
// polled only when asked, and program files going to a scratch folder.
class SessionCommands : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    FakePrompts prompts;
    RecordingObserver observer;
    std::shared_ptr<test::RecordingController> controller =
        std::make_shared<test::RecordingController>();
    std::unique_ptr<Session> session;
    std::string tmp = (scratch.path() / "tmp").string();
    std::optional<test::TemporaryDirectoryOverride> tmpOverride;

    void SetUp() override {
        makeSession();
        std::filesystem::create_directories(tmp);
        tmpOverride.emplace(tmp);
        open(scratch.write("pads.drl", kPads));
        controller->take();
    }
    // A new session on the same settings file, as at the next start.
    void makeSession() {
        session.reset();
        SessionServices services;
        services.prompts = &prompts;
        services.configPath = (scratch.path() / "Config.xml").string();
        services.controllerFactory = [this](const ControllerSettings&) { return controller; };
        services.controllerOptions.poll = std::chrono::milliseconds(0);
        session = std::make_unique<Session>(std::move(services), observer);
        session->start();
        session->setDrawArea({0, 0, 800, 600});
    }
    void TearDown() override {
        session.reset();
        tmpOverride.reset();
    }
    void open(const std::string& path) { session->openDrillFile(path); }
    // Waits until the controller has answered everything asked of it, and takes the answers.
    void settle() {
        for (int i = 0; i < 10000 && session->controllerBusy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(session->controllerBusy()) << "the controller did not answer";
        session->controllerEvents();
    }
    // Points at a record of the job as drawn and clicks it.
    void select(int index) {
        ComputeScreenPositions(session->view(), *session->job());
        const ScreenPoint p = session->job()->coords()[index]->screenPt;
        session->pointerMoved(p.x, p.y);
        session->leftButtonDown();
        ASSERT_EQ(session->view().selectedCoord, session->job()->coords()[index]);
    }
    void locate(int index, double x, double y) {
        select(index);
        controller->readouts[800] = x;
        controller->readouts[801] = y;
        session->locate();
        settle();
    }
    std::size_t located() const { return session->registration().locatedPoints().size(); }
    std::string logText() const {
        std::string text;
        for (const std::string& line : observer.lines)
            text += line + '\n';
        return text;
    }
    std::vector<std::filesystem::path> programFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(tmp))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(SessionCommands, LocateNeedsASelectedPadAndAController) {
    controller->running = true;
    session->locate();
    settle();
    EXPECT_THAT(prompts.messages, ElementsAre("No PCB Pad is selected"));
    EXPECT_THAT(controller->take(), IsEmpty());

    controller->running = false;
    select(1);
    session->locate();
    settle();
    EXPECT_THAT(controller->take(), ElementsAre("Attach"));
    EXPECT_EQ(located(), 0u);
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(observer.lines.back(), "Locate: the controller is offline; no position was read");
}

TEST_F(SessionCommands, LocatingPadsFitsTheMappingAndOutlinesThem) {
    controller->running = true;
    locate(1, 110, 50);
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 800",
                            "ReadMachineReadout 801"));
    EXPECT_TRUE(session->controllerDisplay().online);
    locate(2, 100, 60);
    EXPECT_THAT(controller->take(), ElementsAre("ReadMachineReadout 1", "ReadMachineReadout 800",
                                                "ReadMachineReadout 801"));
    // Two pads already give the mapping.
    Point mapped = MapToMachine(session->registration().boardToMachine(), 0, 0);
    EXPECT_NEAR(mapped.x, 100, 1e-9);
    EXPECT_NEAR(mapped.y, 50, 1e-9);
    locate(3, 110, 60);
    EXPECT_EQ(located(), 3u);
    mapped = MapToMachine(session->registration().boardToMachine(), 0, 0);
    EXPECT_NEAR(mapped.x, 100, 1e-9);
    EXPECT_NEAR(mapped.y, 50, 1e-9);

    // Re-locating one of the three corrects the mapping at once.
    locate(1, 111, 50);
    EXPECT_NEAR(MapToMachine(session->registration().boardToMachine(), 10, 0).x, 111, 1e-9);

    // A fourth pad joins the fit.
    locate(4, 105.5, 50);
    EXPECT_EQ(located(), 4u);
    EXPECT_EQ(session->registration().fit().model, FitModel::Affine);
    EXPECT_THAT(prompts.messages, IsEmpty());
    EXPECT_THAT(prompts.errors, IsEmpty());
}

TEST_F(SessionCommands, SingularPadsAreReportedAndRefused) {
    controller->running = true;
    // Pads on one diagonal row at 2.54 mm pitch.
    open(scratch.write("row.drl", "M48\nMETRIC\n%\nX0.Y0.\nX2.54Y2.54\nX5.08Y5.08\nX0.Y5.\n"));
    locate(0, 10, 10);
    locate(1, 12, 12);
    const Matrix3 fitted = session->registration().boardToMachine();
    locate(2, 14, 14);
    EXPECT_THAT(prompts.errors, ElementsAre(::testing::StartsWith("singular matrix")));
    EXPECT_EQ(located(), 2u);
    EXPECT_EQ(session->registration().boardToMachine(), fitted);

    // Delete one and locate another pad: appended at the end and fitted.
    prompts.answers = {true};
    select(1);
    session->deleteLocated();
    locate(3, 10, 15);
    EXPECT_EQ(session->registration().locatedPoints().back().coord, session->job()->coords()[3]);
    EXPECT_FALSE(IsIdentity(session->registration().boardToMachine()));
    EXPECT_EQ(prompts.errors.size(), 1u);
}

TEST_F(SessionCommands, DeleteAsksFirstAndKeepsTheMapping) {
    controller->running = true;
    select(1);
    session->deleteLocated();  // not located: no question
    EXPECT_THAT(prompts.questions, IsEmpty());
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    const Matrix3 solved = session->registration().boardToMachine();
    select(2);
    session->deleteLocated();  // answered No
    EXPECT_THAT(prompts.questions,
                ElementsAre("Remove coordinate: Do you wish to remove the located coordinate "
                            "mapping?"));
    EXPECT_EQ(located(), 3u);
    prompts.answers = {true};
    session->deleteLocated();
    EXPECT_EQ(located(), 2u);
    EXPECT_EQ(session->registration().boardToMachine(), solved);
    EXPECT_THAT(controller->transcript, ::testing::Not(::testing::Contains("RunGCodeLine")));
}

TEST_F(SessionCommands, AFailedReadoutStoresNothing) {
    controller->running = true;
    controller->failOn = "ReadMachineReadout 801";
    locate(1, 110, 50);
    EXPECT_EQ(located(), 0u);
    EXPECT_THAT(logText(), ::testing::HasSubstr(
                               "Failed to read the machine position: ReadMachineReadout 801"));
}

TEST_F(SessionCommands, GotoSendsTheMappedPadFromTheFirstLocatedPad) {
    controller->running = true;
    session->goTo();  // nothing selected
    settle();
    EXPECT_THAT(controller->take(), IsEmpty());
    select(0);
    controller->readouts[802] = 12;  // the tool is above the clearance: straight there
    session->goTo();
    settle();
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 802",
                            "RunGCodeLine G0 X1.50000 Y-2.25000"));

    locate(1, 110, 50);
    controller->take();
    select(0);
    session->goTo();  // one located pad: the board shifted
    settle();
    EXPECT_THAT(controller->take(), ::testing::Contains("RunGCodeLine G0 X101.50000 Y47.75000"));
    locate(2, 100, 60);
    select(0);
    controller->take();
    session->goTo();  // two: the same shift, fitted to both
    settle();
    EXPECT_THAT(controller->take(), ::testing::Contains("RunGCodeLine G0 X101.50000 Y47.75000"));

    locate(3, 110, 60);
    select(3);
    controller->take();
    controller->readouts[802] = -1.5;  // lowered to locate the pad: lifted before the move
    session->goTo();                   // a located pad goes to its recorded position
    settle();
    EXPECT_THAT(controller->take(),
                ElementsAre("ReadMachineReadout 1", "ReadMachineReadout 802",
                            "RunGCodeLine G0 Z10.00000", "RunGCodeLine G0 X110.00000 Y60.00000"));

    // Deleted down to none, the mapping goes with the pads: the drawing's own point.
    prompts.answers = {true, true, true};
    for (const int pad : {1, 2, 3}) {
        select(pad);
        session->deleteLocated();
    }
    EXPECT_EQ(located(), 0u);
    controller->take();
    session->goTo();
    settle();
    EXPECT_THAT(controller->take(), ::testing::Contains("RunGCodeLine G0 X10.00000 Y10.00000"));
}

TEST_F(SessionCommands, GotoWithAnUnreadableHeightMovesNothing) {
    controller->running = true;
    select(0);
    controller->failOn = "ReadMachineReadout 802";
    session->goTo();
    settle();
    EXPECT_THAT(controller->take(),
                ::testing::Not(::testing::Contains(::testing::StartsWith("RunGCodeLine"))));
    controller->failOn.clear();
    controller->readouts[802] = 1e9;  // absurd: no move either
    session->goTo();
    settle();
    EXPECT_THAT(controller->take(),
                ::testing::Not(::testing::Contains(::testing::StartsWith("RunGCodeLine"))));
    EXPECT_EQ(observer.lines.back(),
              "Goto: the machine's Z readout is not usable; no move was sent");
}

TEST_F(SessionCommands, GotoAfterFlipSendsTheFlippedPadAndTurningClearsTheRegistration) {
    controller->running = true;
    select(0);
    session->flip();
    controller->take();
    session->goTo();
    settle();
    // Bounds 0..10: (1.5, -2.25) mirrors to (8.5, -2.25).
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 802",
                            "RunGCodeLine G0 Z10.00000", "RunGCodeLine G0 X8.50000 Y-2.25000"));
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    session->rotate();
    EXPECT_EQ(located(), 0u);
    EXPECT_TRUE(IsIdentity(session->registration().boardToMachine()));
    EXPECT_FALSE(session->registration().solved());
    EXPECT_EQ(observer.lines.back(),
              "Registration cleared: the board was turned; locate the pads again");
    // The program now uses the turned drawing as it is, not the old mapping.
    session->generate();
    settle();
    ASSERT_EQ(programFiles().size(), 1u);
    const std::string program = test::ReadFileBytes(programFiles()[0]);
    EXPECT_EQ(program.find("X110.000"), std::string::npos);

    EXPECT_THAT(observer.lines.back(), ::testing::EndsWith("handed to the controller"));
    session->flip();  // nothing located: nothing to say
    EXPECT_THAT(observer.lines.back(), ::testing::EndsWith("handed to the controller"));
    const auto lines = observer.lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Registration cleared: the board was turned; locate the pads again"),
              1);
}

// Readouts taken in millimetres map the board in millimetres: an inch program must not use them.
TEST_F(SessionCommands, SwitchingTheProgramsUnitsClearsTheRegistration) {
    controller->running = true;
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    ASSERT_TRUE(session->registration().solved());
    session->setProgramUnits(false);
    EXPECT_EQ(located(), 0u);
    EXPECT_FALSE(session->registration().solved());
    EXPECT_EQ(observer.lines.back(),
              "Registration cleared: the program's units changed; locate the pads again");
    session->setProgramUnits(true);  // nothing located: nothing to say
    EXPECT_EQ(std::count(observer.lines.begin(), observer.lines.end(),
                         "Registration cleared: the program's units changed; locate the pads "
                         "again"),
              1);
}

TEST_F(SessionCommands, AFailedMoveIsLogged) {
    controller->running = true;
    controller->failOn = "RunGCodeLine G0 X1.50000 Y-2.25000";
    select(0);
    session->goTo();
    settle();
    EXPECT_THAT(logText(),
                ::testing::HasSubstr("Failed to send the move to the controller: RunGCodeLine"));
}

TEST_F(SessionCommands, GenerateWritesTheFileWhileTheControllerIsOffline) {
    session->generate();
    settle();
    EXPECT_EQ(programFiles().size(), 1u);
    EXPECT_THAT(controller->take(), ElementsAre("Attach"));
    EXPECT_THAT(prompts.messages, IsEmpty());
    EXPECT_THAT(prompts.errors, IsEmpty());
}

TEST_F(SessionCommands, GenerateSaysWhichRuleAnIncompleteRegistrationUses) {
    controller->running = true;
    open(scratch.write("row.drl", "M48\nMETRIC\n%\nX0.Y0.\nX2.54Y2.54\nX5.08Y5.08\nX0.Y5.\n"));
    locate(0, 10, 10);  // one pad is a registration already: no note
    session->generate();
    settle();
    EXPECT_THAT(
        observer.lines,
        ::testing::Not(::testing::Contains(::testing::StartsWith("Registration incomplete"))));
    // Deleting the pad off the row leaves three on one line, which fit no mapping.
    locate(1, 12, 12);
    locate(3, 10, 15);
    locate(2, 14, 14);
    prompts.answers = {true};
    select(3);
    session->deleteLocated();
    session->generate();
    settle();
    const auto lines = observer.lines;
    EXPECT_EQ(lines[lines.size() - 4],
              "Registration incomplete: the 3 located pads fit no mapping; the program uses the "
              "mapping fitted to the earlier pads");
    // Before it is handed over, the program's size and machine time.
    EXPECT_THAT(lines[lines.size() - 3], ::testing::StartsWith("Program: 4 holes in "));
    EXPECT_THAT(lines.back(), ::testing::StartsWith("Program '"));
}

TEST_F(SessionCommands, AFailedHandOverIsLoggedAndTheFileStays) {
    controller->running = true;
    controller->failOn = "HandOverProgramFile *";
    session->generate();
    settle();
    ASSERT_EQ(programFiles().size(), 1u);
    EXPECT_EQ(test::ReadFileBytes(programFiles()[0]).substr(0, 3), "G17");
    EXPECT_THAT(logText(), ::testing::HasSubstr("Failed to hand the program to the controller: "
                                                "HandOverProgramFile " +
                                                programFiles()[0].string()));
}

// The same pads as an inch drill file (the numbers are inches) with a millimetre program.
class InchBoard : public SessionCommands {
protected:
    void SetUp() override {
        SessionCommands::SetUp();
        open(scratch.write("inch.drl",
                           "M48\nINCH\nT1C0.03\n%\nT1\nX0.5Y0.25\nX1.Y0.\nX0.Y1.\nX1.Y1.\nM30\n"));
        controller->running = true;
        controller->readouts[802] = 20;
        controller->take();
    }
    // The program, and where Goto sends the machine for the first hit of the file.
    std::pair<std::string, std::string> programAndGoto() {
        for (const auto& file : programFiles())
            std::filesystem::remove(file);
        session->generate();
        settle();
        const std::string program = test::ReadFileBytes(programFiles().at(0));
        select(0);
        controller->take();
        session->goTo();
        settle();
        const auto calls = controller->take();
        return {program, calls.empty() ? "" : calls.back()};
    }
};

TEST_F(InchBoard, GotoAndGenerateAgreeOnTheMachinePoint) {
    // Unregistered: the board point converted to the program's millimetres.
    auto [program, move] = programAndGoto();
    EXPECT_THAT(program, ::testing::HasSubstr("G00 X12.700 Y6.350\r\n"));
    EXPECT_EQ(move, "RunGCodeLine G0 X12.70000 Y6.35000");
    EXPECT_NE(test::ReadFileBytes(programFiles().at(0)).find("T1 M6 (Drill 0.762 mm)"),
              std::string::npos);

    // Registered: the readouts are millimetres already, and both use them as they are.
    locate(1, 125.4, 50);
    locate(2, 100, 75.4);
    locate(3, 125.4, 75.4);
    std::tie(program, move) = programAndGoto();
    EXPECT_THAT(program, ::testing::HasSubstr("G00 X112.700 Y56.350\r\n"));
    EXPECT_EQ(move, "RunGCodeLine G0 X112.70000 Y56.35000");
}

TEST_F(SessionCommands, GenerateRefusesSettingsAMachineMustNotGet) {
    struct Case {
        void (*change)(AppConfig&);
        const char* log;
    };
    const Case cases[] = {
        {[](AppConfig& s) { s.plungeSpeed = 0; },
         "No program was written: The plunge speed must be above 0"},
        {[](AppConfig& s) { s.clearance = -1; },
         "No program was written: The clearance must be above 0 mm"},
        {[](AppConfig& s) { s.drillDepth = 12; },
         "No program was written: The drill depth must be below the clearance"},
        {[](AppConfig& s) {
             s.cannedDrill = true;
             s.cannedCode = "G84";
         },
         "No program was written: The canned cycle 'G84' is none of G81, G82 P<dwell seconds>, "
         "G83 Q<peck> or G73 Q<peck>"},
    };
    for (const Case& c : cases) {
        session->config() = AppConfig();
        c.change(session->config());
        session->generate();
        EXPECT_EQ(observer.lines.back(), c.log);
    }
    EXPECT_TRUE(programFiles().empty());
    EXPECT_THAT(controller->take(), IsEmpty());
}

TEST_F(SessionCommands, AFileThatCannotBeReadKeepsTheJob) {
    const NCJob* before = session->job();
    const std::string path = session->drillFilePath();
    prompts.files = {std::nullopt, (scratch.path() / "missing.drl").string()};
    session->chooseAndOpen();  // cancelled
    session->chooseAndOpen();
    EXPECT_THAT(observer.lines.back(), ::testing::StartsWith("Cannot open drill file '"));
    EXPECT_EQ(session->job(), before);
    EXPECT_EQ(session->drillFilePath(), path);
    EXPECT_EQ(observer.jobChanges, 1);
}

TEST_F(SessionCommands, ReloadKeepsTheRegistrationOnlyWhenTheHolesAreUnchanged) {
    controller->running = true;
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    session->rotate();  // the turn stays across a reload
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    const Matrix3 solved = session->registration().boardToMachine();
    const double x = session->job()->coords()[0]->x;

    // Rewritten with the same holes (a comment more): everything stays, on the new records.
    scratch.write("pads.drl", std::string(";rewritten\n") + kPads);
    session->reload();
    EXPECT_EQ(located(), 3u);
    EXPECT_EQ(session->registration().boardToMachine(), solved);
    EXPECT_EQ(session->registration().locatedPoints()[0].coord, session->job()->coords()[1]);
    EXPECT_EQ(session->view().rotation, 90.0);
    EXPECT_EQ(session->job()->coords()[0]->x, x);

    // A hole that moved: the registration goes, and the log says so.
    std::string moved = kPads;
    moved.replace(moved.find("X5.Y0."), 6, "X6.Y0.");
    scratch.write("pads.drl", moved);
    session->reload();
    EXPECT_EQ(located(), 0u);
    EXPECT_FALSE(session->registration().solved());
    EXPECT_EQ(observer.lines[observer.lines.size() - 3],
              "Registration cleared: the drill file's holes changed; locate the pads again");
}

TEST_F(SessionCommands, ClosingRemovesOnlyOurOwnOldProgramFiles) {
    // Our program files from before the session, ours from now, and files that are not ours.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
#ifdef _WIN32
    // The system names them: three letters of the prefix, four hex digits, ".tmp".
    const char* const names[] = {"PCBabc1.tmp", "PCBdef4.tmp", "PCBabc.tmp", "notes.tmp",
                                 "PCBabc1.txt"};
#else
    const char* const names[] = {"PCBabc123.ngc", "PCBdef456.ngc", "PCBabc12.ngc", "notes.ngc",
                                 "PCBabc123.txt"};
#endif
    for (const char* name : names) {
        scratch.write(std::string("tmp/") + name, "G0\n");
        std::filesystem::last_write_time(std::filesystem::path(tmp) / name, old);
    }
    const std::string folder = std::string("PCBfold") + (names[0] + std::strlen(names[0]) - 4);
    std::filesystem::create_directory(std::filesystem::path(tmp) / folder);
    session->generate();
    settle();
    session->closing();
    std::vector<std::string> left;
    for (const auto& file : programFiles())
        left.push_back(file.filename().string());
    EXPECT_EQ(left.size(), 5u);  // this session's program, the four that are not ours
    EXPECT_EQ(std::count(left.begin(), left.end(), names[0]), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), names[1]), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), folder), 1);
}

TEST_F(SessionCommands, TheRegistrationComesBackWithItsDrillFile) {
    controller->running = true;
    session->flip();
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    const Matrix3 fitted = session->registration().boardToMachine();
    ASSERT_TRUE(session->saveSettings().saved);
    const std::string path = session->drillFilePath();

    // The next start, the same file: the pads, the mapping and the turned drawing are back.
    makeSession();
    open(path);
    EXPECT_EQ(located(), 3u);
    EXPECT_TRUE(session->view().flipped);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_NEAR(session->registration().boardToMachine()[row][column], fitted[row][column],
                        1e-9);
    EXPECT_THAT(observer.lines,
                ::testing::Contains(::testing::StartsWith("Registration restored")));

    // A rewritten file (another size) does not take them back.
    ASSERT_TRUE(session->saveSettings().saved);
    scratch.write("pads.drl", std::string(kPads) + "\n");
    session->openDrillFile(path);
    EXPECT_EQ(located(), 0u);
}

TEST_F(SessionCommands, ANumberFormatReadsTheFileAgainAndComesBackWithIt) {
    // Millimetres 3:3 without a word of it: read as inch, as files that do not say are.
    const std::string path =
        scratch.write("bare.drl", "T1C0.8\nX010000Y010000\nX030000Y010000\nX030000Y025000\n");
    open(path);
    ASSERT_FALSE(session->job()->fileMetric);
    const std::optional<FormatChoice> millimetres = ParseFormatChoice("mm:3:3:lz").choice;
    session->setNumberFormat(millimetres);
    EXPECT_TRUE(session->job()->fileMetric);
    EXPECT_DOUBLE_EQ(session->job()->coords()[1]->x, 30.0);
    EXPECT_THAT(std::vector<std::string>(observer.lines.end() - 3, observer.lines.end()),
                ElementsAre("Reloaded NC File '" + path + "'", "    1 tools, 3 holes, 0 routes",
                            "    metric, format 3:3, leading zeros (override)"));
    ASSERT_TRUE(session->saveSettings().saved);

    // The next start, the same file: read with it again.
    makeSession();
    open(path);
    EXPECT_TRUE(session->job()->fileMetric);
    EXPECT_EQ(session->numberFormat(), millimetres);
    EXPECT_EQ(observer.lines.back(), "    metric, format 3:3, leading zeros (override)");

    // Back to the file's own: forgotten for the next start too.
    session->setNumberFormat(std::nullopt);
    EXPECT_FALSE(session->job()->fileMetric);
    ASSERT_TRUE(session->saveSettings().saved);
    makeSession();
    open(path);
    EXPECT_FALSE(session->job()->fileMetric);
    EXPECT_EQ(session->numberFormat(), std::nullopt);

    // A file that is gone keeps the job and its format.
    session->setNumberFormat(millimetres);
    std::filesystem::remove(path);
    session->setNumberFormat(std::nullopt);
    EXPECT_TRUE(session->job()->fileMetric);
    EXPECT_EQ(session->numberFormat(), millimetres);
}

TEST(SessionWithoutAJob, GenerateLogsAndWritesNothing) {
    test::ScratchDir scratch;
    FakePrompts prompts;
    RecordingObserver observer;
    SessionServices services;
    services.prompts = &prompts;
    services.configPath = (scratch.path() / "Config.xml").string();
    Session session(std::move(services), observer);
    session.start();
    session.generate();
    EXPECT_EQ(observer.lines.back(), "No drill file is loaded");
#ifdef _WIN32
    EXPECT_EQ(session.controllerTitle(), "Mach");
#else
    EXPECT_EQ(session.controllerTitle(), "LinuxCNC");
#endif
}

}  // namespace
}  // namespace holvane
