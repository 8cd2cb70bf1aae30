#include <gmock/gmock.h>

#include <QLabel>
#include <cstdlib>
#include <filesystem>

#include "app/lamp_widget.h"
#include "dialog_fixture.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Five pads: (1.5, -2.25), (10, 0), (0, 10), (10, 10) and (5, 0), then a routed cut.
constexpr const char* kPads =
    "M48\nMETRIC\nT1C0.8\nT2C2.0\n%\nT1\nX1.5Y-2.25\nX10.Y0.\nX0.Y10.\nX10.Y10.\nX5.Y0.\n"
    "T2\nG00X0.Y0.\nM15\nG01X10.Y0.\nM16\nG05\nM30\n";

// The window with a board open, the machine simulated in memory, and program files going to
// a scratch folder.
class Commands : public test::DialogTest {
protected:
    std::string tmp = (scratch.path() / "tmp").string();
    std::string oldTmp;

    void SetUp() override {
        DialogTest::SetUp();
        std::filesystem::create_directories(tmp);
        if (const char* old = std::getenv("TMPDIR"))
            oldTmp = old;
        ::setenv("TMPDIR", tmp.c_str(), 1);
        open(scratch.write("pads.drl", kPads));
        controller->take();
    }
    void TearDown() override {
        oldTmp.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", oldTmp.c_str(), 1);
        DialogTest::TearDown();
    }
    void select(int index) {
        dialog->clientArea()->repaint();
        const ScreenPoint p = dialog->job()->coords()[index]->screenPt;
        hover(p.x, p.y);
        click(p.x, p.y);
        ASSERT_EQ(dialog->view().selectedCoord, dialog->job()->coords()[index]);
    }
    void locate(int index, double x, double y) {
        select(index);
        controller->readouts[800] = x;
        controller->readouts[801] = y;
        dialog->OnLocate();
        settle();
    }
    std::size_t located() const { return dialog->registration().locatedPoints().size(); }
    std::vector<std::filesystem::path> programFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(tmp))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(Commands, LocateNeedsASelectedPadAndAController) {
    controller->running = true;
    dialog->OnLocate();
    settle();
    EXPECT_THAT(prompts.messages, ElementsAre("No PCB Pad is selected"));
    EXPECT_THAT(controller->take(), IsEmpty());

    controller->running = false;
    select(1);
    dialog->OnLocate();
    settle();
    EXPECT_THAT(controller->take(), ElementsAre("Attach"));
    EXPECT_EQ(located(), 0u);
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(logLines().back(), "Locate: the controller is offline; no position was read");
}

TEST_F(Commands, LocatingThreePadsSolvesTheMappingAndOutlinesThem) {
    controller->running = true;
    locate(1, 110, 50);
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 800",
                            "ReadMachineReadout 801"));
    EXPECT_TRUE(static_cast<LampWidget*>(dialog->control(IDC_LAMP))->online());
    locate(2, 100, 60);
    EXPECT_THAT(controller->take(), ElementsAre("ReadMachineReadout 1", "ReadMachineReadout 800",
                                                "ReadMachineReadout 801"));
    EXPECT_TRUE(IsIdentity(dialog->boardToMachine()));
    locate(3, 110, 60);
    EXPECT_EQ(located(), 3u);
    const Point mapped = MapToMachine(dialog->boardToMachine(), 0, 0);
    EXPECT_NEAR(mapped.x, 100, 1e-9);
    EXPECT_NEAR(mapped.y, 50, 1e-9);

    // A fourth pad is refused; the three stay and give the same mapping.
    const Matrix3 solved = dialog->boardToMachine();
    locate(4, 0, 0);
    EXPECT_THAT(
        prompts.messages,
        ElementsAre("Only 3 points can be located.  Delete an existing point if necessary"));
    EXPECT_EQ(located(), 3u);
    EXPECT_EQ(dialog->boardToMachine(), solved);

    // Re-locating one of the three corrects the mapping at once.
    locate(1, 111, 50);
    EXPECT_NEAR(MapToMachine(dialog->boardToMachine(), 10, 0).x, 111, 1e-9);
    EXPECT_THAT(prompts.errors, IsEmpty());
}

TEST_F(Commands, SingularPadsAreReportedAndKept) {
    controller->running = true;
    // Pads on one diagonal row at 2.54 mm pitch.
    open(scratch.write("row.drl", "M48\nMETRIC\n%\nX0.Y0.\nX2.54Y2.54\nX5.08Y5.08\nX0.Y5.\n"));
    locate(0, 10, 10);
    locate(1, 12, 12);
    locate(2, 14, 14);
    EXPECT_THAT(prompts.errors, ElementsAre("singular matrix"));
    EXPECT_EQ(located(), 3u);
    EXPECT_TRUE(IsIdentity(dialog->boardToMachine()));

    // Delete one and locate another pad: appended at the end and solved.
    prompts.answers = {true};
    select(1);
    dialog->OnDelete();
    locate(3, 10, 15);
    EXPECT_EQ(dialog->registration().locatedPoints().back().coord, dialog->job()->coords()[3]);
    EXPECT_FALSE(IsIdentity(dialog->boardToMachine()));
    EXPECT_EQ(prompts.errors.size(), 1u);
}

TEST_F(Commands, DeleteAsksFirstAndKeepsTheMapping) {
    controller->running = true;
    select(1);
    dialog->OnDelete();  // not located: no question
    EXPECT_THAT(prompts.questions, IsEmpty());
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    const Matrix3 solved = dialog->boardToMachine();
    select(2);
    dialog->OnDelete();  // answered No
    EXPECT_THAT(prompts.questions,
                ElementsAre("Remove coordinate: Do you wish to remove the located coordinate "
                            "mapping?"));
    EXPECT_EQ(located(), 3u);
    prompts.answers = {true};
    dialog->OnDelete();
    EXPECT_EQ(located(), 2u);
    EXPECT_EQ(dialog->boardToMachine(), solved);
    EXPECT_THAT(controller->transcript, ::testing::Not(::testing::Contains("RunGCodeLine")));
}

TEST_F(Commands, AFailedReadoutStoresNothing) {
    controller->running = true;
    controller->failOn = "ReadMachineReadout 801";
    locate(1, 110, 50);
    EXPECT_EQ(located(), 0u);
    EXPECT_THAT(
        dialog->logText().toStdString(),
        ::testing::HasSubstr("Failed to read the machine position: ReadMachineReadout 801"));
}

TEST_F(Commands, GotoSendsTheMappedPadOnlyWithAUsableRegistration) {
    controller->running = true;
    dialog->OnGoto();  // nothing selected
    settle();
    EXPECT_THAT(controller->take(), IsEmpty());
    select(0);
    controller->readouts[802] = 12;  // the tool is above the clearance: straight there
    dialog->OnGoto();
    settle();
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 802",
                            "RunGCodeLine G0 X1.50000 Y-2.25000"));

    locate(1, 110, 50);
    controller->take();
    select(0);
    dialog->OnGoto();  // one located pad: nothing, and the log says why
    settle();
    EXPECT_EQ(logLines().back(),
              "Goto refused: the registration is incomplete (1 of 3 pads located); locate the "
              "others or delete the located ones");
    locate(2, 100, 60);
    controller->take();
    dialog->OnGoto();  // two: nothing
    settle();
    EXPECT_THAT(controller->take(), IsEmpty());

    locate(3, 110, 60);
    select(3);
    controller->take();
    controller->readouts[802] = -1.5;  // lowered to locate the pad: lifted before the move
    dialog->OnGoto();                  // a located pad goes to its recorded position
    settle();
    EXPECT_THAT(controller->take(),
                ElementsAre("ReadMachineReadout 1", "ReadMachineReadout 802",
                            "RunGCodeLine G0 Z10.00000", "RunGCodeLine G0 X110.00000 Y60.00000"));

    // Deleted down to none, the stale mapping is not the identity: nothing is sent.
    prompts.answers = {true, true, true};
    for (const int pad : {1, 2, 3}) {
        select(pad);
        dialog->OnDelete();
    }
    EXPECT_EQ(located(), 0u);
    dialog->OnGoto();
    settle();
    EXPECT_THAT(controller->take(), IsEmpty());
    EXPECT_THAT(logLines().back(), ::testing::StartsWith("Goto refused: the located pads were"));
}

TEST_F(Commands, GotoWithAnUnreadableHeightMovesNothing) {
    controller->running = true;
    select(0);
    controller->failOn = "ReadMachineReadout 802";
    dialog->OnGoto();
    settle();
    EXPECT_THAT(controller->take(),
                ::testing::Not(::testing::Contains(::testing::StartsWith("RunGCodeLine"))));
    controller->failOn.clear();
    controller->readouts[802] = 1e9;  // absurd: no move either
    dialog->OnGoto();
    settle();
    EXPECT_THAT(controller->take(),
                ::testing::Not(::testing::Contains(::testing::StartsWith("RunGCodeLine"))));
    EXPECT_EQ(logLines().back(), "Goto: the machine's Z readout is not usable; no move was sent");
}

TEST_F(Commands, GotoAfterFlipSendsTheFlippedPadAndTurningClearsTheRegistration) {
    controller->running = true;
    select(0);
    QTest::mouseClick(button(IDC_FLIP), Qt::LeftButton);
    controller->take();
    dialog->OnGoto();
    settle();
    // Bounds 0..10: (1.5, -2.25) mirrors to (8.5, -2.25).
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 802",
                            "RunGCodeLine G0 Z10.00000", "RunGCodeLine G0 X8.50000 Y-2.25000"));
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    QTest::mouseClick(button(IDC_ROTATE), Qt::LeftButton);
    EXPECT_EQ(located(), 0u);
    EXPECT_TRUE(IsIdentity(dialog->boardToMachine()));
    EXPECT_FALSE(dialog->registration().solved());
    EXPECT_EQ(logLines().back(),
              "Registration cleared: the board was turned; locate the pads again");
    // The program now uses the turned drawing as it is, not the old mapping.
    dialog->OnGenerate();
    settle();
    ASSERT_EQ(programFiles().size(), 1u);
    const std::string program = test::ReadFileBytes(programFiles()[0]);
    EXPECT_EQ(program.find("X110.000"), std::string::npos);

    EXPECT_THAT(logLines().back(), ::testing::EndsWith("handed to the controller"));
    QTest::mouseClick(button(IDC_FLIP), Qt::LeftButton);  // nothing located: nothing to say
    EXPECT_THAT(logLines().back(), ::testing::EndsWith("handed to the controller"));
    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Registration cleared: the board was turned; locate the pads again"),
              1);
}

TEST_F(Commands, AFailedMoveIsLogged) {
    controller->running = true;
    controller->failOn = "RunGCodeLine G0 X1.50000 Y-2.25000";
    select(0);
    dialog->OnGoto();
    settle();
    EXPECT_THAT(dialog->logText().toStdString(),
                ::testing::HasSubstr("Failed to send the move to the controller: RunGCodeLine"));
}

TEST_F(Commands, GenerateWritesANewFileEachRunAndHandsItOver) {
    controller->running = true;
    button(IDC_GENERATE)->click();
    settle();
    button(IDC_GENERATE)->click();
    settle();
    const auto files = programFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(file.filename().string().substr(0, 3), "PCB");
        const std::string bytes = test::ReadFileBytes(file);
        EXPECT_EQ(bytes.substr(0, 25), "G17 G21 G40 G54 G64 G90\r\n");
        EXPECT_EQ(bytes.substr(bytes.size() - 6), "M00\r\r\n");
        EXPECT_NE(bytes.find("G01 X10.000 Y0.000 F450.000\r\n"), std::string::npos);
    }
    const auto calls = controller->take();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_THAT(std::vector<std::string>({calls[0], calls[1], calls[3]}),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 1"));
    EXPECT_THAT(std::vector<std::string>({calls[2], calls[4]}),
                ::testing::UnorderedElementsAre("HandOverProgramFile " + files[0].string(),
                                                "HandOverProgramFile " + files[1].string()));
}

TEST_F(Commands, GenerateWritesTheFileWhileTheControllerIsOffline) {
    dialog->OnGenerate();
    settle();
    EXPECT_EQ(programFiles().size(), 1u);
    EXPECT_THAT(controller->take(), ElementsAre("Attach"));
    EXPECT_THAT(prompts.messages, IsEmpty());
    EXPECT_THAT(prompts.errors, IsEmpty());
}

TEST_F(Commands, GenerateRefusalsWriteNothing) {
    edit(IDC_PLUNGE_SPEED)->setText("fast");
    dialog->OnGenerate();
    settle();
    EXPECT_THAT(prompts.messages, ElementsAre("Enter a number."));
    struct Case {
        int box;
        const char* text;
        const char* log;
    };
    const Case cases[] = {
        {IDC_PLUNGE_SPEED, "0", "No program was written: The plunge speed must be above 0"},
        {IDC_CLEARANCE, "-1", "No program was written: The clearance must be above 0 mm"},
        {IDC_DRILL_DEPTH, "12",
         "No program was written: The drill depth must be below the "
         "clearance"},
    };
    edit(IDC_PLUNGE_SPEED)->setText("120");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString before = edit(c.box)->text();
        edit(c.box)->setText(c.text);
        dialog->OnGenerate();
        settle();
        EXPECT_EQ(logLines().back(), c.log);
        edit(c.box)->setText(before);
    }
    QTest::mouseClick(dialog->control(IDC_CANNED_DRILL), Qt::LeftButton);
    edit(IDC_CANNED_CODE)->setText("G84");
    dialog->OnGenerate();
    settle();
    EXPECT_THAT(logLines().back(), ::testing::HasSubstr("The canned cycle 'G84' is none of"));
    EXPECT_TRUE(programFiles().empty());
    EXPECT_THAT(prompts.errors, IsEmpty());

    ::setenv("TMPDIR", (scratch.path() / "gone").c_str(), 1);
    edit(IDC_CANNED_CODE)->setText("G83 Q0.5");
    dialog->OnGenerate();
    settle();
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_THAT(prompts.errors[0], ::testing::HasSubstr("gone"));
    EXPECT_THAT(controller->take(), IsEmpty());
}

TEST_F(Commands, GenerateSaysWhichRuleAnIncompleteRegistrationUses) {
    controller->running = true;
    locate(1, 110, 50);
    dialog->OnGenerate();
    settle();
    EXPECT_THAT(logLines(), ::testing::Contains("Registration incomplete: 1 of 3 pads located; "
                                                "the program uses the drawing's own "
                                                "coordinates, unmapped"));
    locate(2, 100, 60);
    locate(3, 110, 60);
    prompts.answers = {true};
    select(3);
    dialog->OnDelete();
    dialog->OnGenerate();
    settle();
    const auto lines = logLines();
    EXPECT_EQ(lines[lines.size() - 2],
              "Registration incomplete: 2 of 3 pads located; the program uses the mapping "
              "solved from the earlier pads");
    EXPECT_THAT(lines.back(), ::testing::StartsWith("Program '"));
}

TEST_F(Commands, AFailedHandOverIsLoggedAndTheFileStays) {
    controller->running = true;
    controller->failOn = "HandOverProgramFile *";
    dialog->OnGenerate();
    settle();
    ASSERT_EQ(programFiles().size(), 1u);
    EXPECT_EQ(test::ReadFileBytes(programFiles()[0]).substr(0, 3), "G17");
    EXPECT_THAT(dialog->logText().toStdString(),
                ::testing::HasSubstr("Failed to hand the program to the controller: "
                                     "HandOverProgramFile " +
                                     programFiles()[0].string()));
}

// The same pads as an inch drill file (the numbers are inches) with a millimetre program.
class InchBoard : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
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
        dialog->OnGenerate();
        settle();
        const std::string program = test::ReadFileBytes(programFiles().at(0));
        select(0);
        controller->take();
        dialog->OnGoto();
        settle();
        const auto calls = controller->take();
        return {program, calls.empty() ? "" : calls.back()};
    }
};

TEST_F(InchBoard, GotoAndGenerateAgreeOnTheMachinePoint) {
    using ::testing::HasSubstr;
    // Unregistered: the board point converted to the program's millimetres.
    auto [program, move] = programAndGoto();
    EXPECT_THAT(program, HasSubstr("G00 X12.700 Y6.350\r\n"));
    EXPECT_EQ(move, "RunGCodeLine G0 X12.70000 Y6.35000");
    EXPECT_NE(test::ReadFileBytes(programFiles().at(0)).find("T1 M6 (Drill 0.762 mm)"),
              std::string::npos);

    // Registered: the readouts are millimetres already, and both use them as they are.
    locate(1, 125.4, 50);
    locate(2, 100, 75.4);
    locate(3, 125.4, 75.4);
    std::tie(program, move) = programAndGoto();
    EXPECT_THAT(program, HasSubstr("G00 X112.700 Y56.350\r\n"));
    EXPECT_EQ(move, "RunGCodeLine G0 X112.70000 Y56.35000");
}

using GenerateWithoutAJob = test::DialogTest;

TEST_F(GenerateWithoutAJob, LogsAndWritesNothing) {
    dialog->OnGenerate();
    settle();
    EXPECT_TRUE(dialog->logText().endsWith("No drill file is loaded"));
    EXPECT_THAT(controller->take(), IsEmpty());
}

// The window's own timer, left running, reaches the controller and lights the lamp.
class RunningTimer : public test::DialogTest {
protected:
    void SetUp() override {
        statusTimer = true;
        controller->running = true;
        DialogTest::SetUp();
    }
};

TEST_F(RunningTimer, TicksOnItsOwn) {
    auto* lamp = static_cast<LampWidget*>(dialog->control(IDC_LAMP));
    QTRY_VERIFY_WITH_TIMEOUT(lamp->online(), 10000);
}

TEST_F(Commands, TheTimerShowsTheLampAndTheReadouts) {
    dialog->onStatusTimer();
    settle();
    auto* lamp = static_cast<LampWidget*>(dialog->control(IDC_LAMP));
    EXPECT_FALSE(lamp->online());
    controller->running = true;
    controller->readouts = {{1, 0}, {800, -0.5}, {801, 12.25}, {802, 3}};
    dialog->onStatusTimer();
    settle();
    EXPECT_TRUE(lamp->online());
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_X_READOUT))->text(), "-0.500 mm");
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_Y_READOUT))->text(), "12.250 mm");
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_Z_READOUT))->text(), "3.000 mm");
    controller->running = false;
    dialog->onStatusTimer();
    settle();
    EXPECT_FALSE(lamp->online());
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_X_READOUT))->text(), "-0.500 mm");
}

}  // namespace
}  // namespace holvane
