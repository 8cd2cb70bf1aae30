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
    EXPECT_THAT(prompts.messages, ElementsAre("No PCB Pad is selected"));
    EXPECT_THAT(controller->take(), IsEmpty());

    controller->running = false;
    select(1);
    dialog->OnLocate();
    EXPECT_THAT(controller->take(), ElementsAre("Attach"));
    EXPECT_EQ(located(), 0u);
    EXPECT_EQ(prompts.messages.size(), 1u);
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
    EXPECT_THAT(controller->take(), IsEmpty());
    select(0);
    dialog->OnGoto();
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "RunGCodeLine G0 X1.50000 Y-2.25000"));

    locate(1, 110, 50);
    controller->take();
    select(0);
    dialog->OnGoto();  // one located pad: nothing
    locate(2, 100, 60);
    controller->take();
    dialog->OnGoto();  // two: nothing
    EXPECT_THAT(controller->take(), IsEmpty());

    locate(3, 110, 60);
    select(3);
    controller->take();
    dialog->OnGoto();  // a located pad goes to its recorded position
    EXPECT_THAT(controller->take(),
                ElementsAre("ReadMachineReadout 1", "RunGCodeLine G0 X110.00000 Y60.00000"));

    // Deleted down to none, the stale mapping is not the identity: nothing is sent.
    prompts.answers = {true, true, true};
    for (const int pad : {1, 2, 3}) {
        select(pad);
        dialog->OnDelete();
    }
    EXPECT_EQ(located(), 0u);
    dialog->OnGoto();
    EXPECT_THAT(controller->take(), IsEmpty());
}

TEST_F(Commands, GotoAfterFlipSendsTheFlippedPadAndNothingAfterASolve) {
    controller->running = true;
    select(0);
    QTest::mouseClick(button(IDC_FLIP), Qt::LeftButton);
    controller->take();
    dialog->OnGoto();
    // Bounds 0..10: (1.5, -2.25) mirrors to (8.5, -2.25).
    EXPECT_THAT(controller->take(),
                ElementsAre("Attach", "RequestScriptObject", "RunGCodeLine G0 X8.50000 Y-2.25000"));
    locate(1, 110, 50);
    locate(2, 100, 60);
    locate(3, 110, 60);
    QTest::mouseClick(button(IDC_ROTATE), Qt::LeftButton);
    EXPECT_EQ(located(), 0u);
    EXPECT_FALSE(IsIdentity(dialog->boardToMachine()));
    controller->take();
    dialog->OnGoto();
    EXPECT_THAT(controller->take(), IsEmpty());
}

TEST_F(Commands, AFailedMoveIsLogged) {
    controller->running = true;
    controller->failOn = "RunGCodeLine G0 X1.50000 Y-2.25000";
    select(0);
    dialog->OnGoto();
    EXPECT_THAT(dialog->logText().toStdString(),
                ::testing::HasSubstr("Failed to send the move to the controller: RunGCodeLine"));
}

TEST_F(Commands, GenerateWritesANewFileEachRunAndHandsItOver) {
    controller->running = true;
    button(IDC_GENERATE)->click();
    button(IDC_GENERATE)->click();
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
    EXPECT_EQ(programFiles().size(), 1u);
    EXPECT_THAT(controller->take(), ElementsAre("Attach"));
    EXPECT_THAT(prompts.messages, IsEmpty());
    EXPECT_THAT(prompts.errors, IsEmpty());
}

TEST_F(Commands, GenerateRefusalsWriteNothing) {
    edit(IDC_PLUNGE_SPEED)->setText("fast");
    dialog->OnGenerate();
    EXPECT_THAT(prompts.messages, ElementsAre("Enter a number."));
    edit(IDC_PLUNGE_SPEED)->setText("1e999");  // reads as infinity
    dialog->OnGenerate();
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_THAT(prompts.errors[0], ::testing::HasSubstr("plunge speed setting is not a finite"));
    EXPECT_TRUE(programFiles().empty());

    ::setenv("TMPDIR", (scratch.path() / "gone").c_str(), 1);
    edit(IDC_PLUNGE_SPEED)->setText("120");
    dialog->OnGenerate();
    ASSERT_EQ(prompts.errors.size(), 2u);
    EXPECT_THAT(prompts.errors[1], ::testing::HasSubstr("gone"));
    EXPECT_THAT(controller->take(), IsEmpty());
}

TEST_F(Commands, AFailedHandOverIsLoggedAndTheFileStays) {
    controller->running = true;
    controller->failOn = "HandOverProgramFile *";
    dialog->OnGenerate();
    ASSERT_EQ(programFiles().size(), 1u);
    EXPECT_EQ(test::ReadFileBytes(programFiles()[0]).substr(0, 3), "G17");
    EXPECT_THAT(dialog->logText().toStdString(),
                ::testing::HasSubstr("Failed to hand the program to the controller: "
                                     "HandOverProgramFile " +
                                     programFiles()[0].string()));
}

using GenerateWithoutAJob = test::DialogTest;

TEST_F(GenerateWithoutAJob, LogsAndWritesNothing) {
    dialog->OnGenerate();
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
    auto* lamp = static_cast<LampWidget*>(dialog->control(IDC_LAMP));
    EXPECT_FALSE(lamp->online());
    controller->running = true;
    controller->readouts = {{1, 0}, {800, -0.5}, {801, 12.25}, {802, 3}};
    dialog->onStatusTimer();
    EXPECT_TRUE(lamp->online());
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_X_READOUT))->text(), "-0.500");
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_Y_READOUT))->text(), "12.250");
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_Z_READOUT))->text(), "3.000");
    controller->running = false;
    dialog->onStatusTimer();
    EXPECT_FALSE(lamp->online());
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_X_READOUT))->text(), "-0.500");
}

}  // namespace
}  // namespace holvane
