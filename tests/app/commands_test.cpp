/*
 * Drives the main window's commands with a five-pad board open and a recording controller. Pads
 * are selected by hovering and clicking at the screen points that painting computed, then located
 * from the fake machine readouts. Go to, Delete and Rotate then act on the located pads. Generate
 * either writes programs into an overridden temporary folder or refuses bad settings, and the
 * status timer lights the lamp and fills the readouts. settle waits for the controller's worker
 * after each command so that recorded calls and log lines are complete when checked.
 */
#include <gmock/gmock.h>

#include <QLabel>
#include <cstdlib>
#include <filesystem>

#include "app/lamp_widget.h"
#include "dialog_fixture.h"
#include "support/temporary_dir.h"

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
    std::optional<test::TemporaryDirectoryOverride> tmpOverride;

    void SetUp() override {
        DialogTest::SetUp();
        std::filesystem::create_directories(tmp);
        tmpOverride.emplace(tmp);
        open(scratch.write("pads.drl", kPads));
        // Calls made while opening the file are drained so that each test checks only its own.
        controller->take();
    }
    void TearDown() override {
        tmpOverride.reset();
        DialogTest::TearDown();
    }
    void select(int index) {
        // Screen points are written while painting, so the area is repainted before one is read.
        dialog->clientArea()->repaint();
        const ScreenPoint p = dialog->job()->coords()[index]->screenPt;
        hover(p.x, p.y);
        click(p.x, p.y);
        ASSERT_EQ(dialog->view().selectedCoord, dialog->job()->coords()[index]);
    }
    void locate(int index, double x, double y) {
        select(index);
        // Readouts 800 and 801 feed the X and Y labels, as the timer test shows, so they act as
        // the machine's position when a pad is located.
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
        // Directory order is unspecified, so sorting makes files[0] and files[1] repeatable.
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(Commands, TheButtonsReachTheSession) {
    controller->running = true;
    struct Pad {
        int index;
        double x, y;
    };
    // Pads 1 to 3 are (10, 0), (0, 10) and (10, 10). Each is located at a machine point 100 and 50
    // beyond it, and pad 3 is left selected.
    for (const Pad pad : {Pad{1, 110, 50}, Pad{2, 100, 60}, Pad{3, 110, 60}}) {
        select(pad.index);
        controller->readouts[800] = pad.x;
        controller->readouts[801] = pad.y;
        QTest::mouseClick(button(IDC_LOCATE), Qt::LeftButton);
        settle();
    }
    EXPECT_EQ(located(), 3u);
    EXPECT_TRUE(static_cast<LampWidget*>(dialog->control(IDC_LAMP))->online());
    controller->readouts[802] = 20;
    // Draining the calls leaves only those made by Go to. Go to reads readouts 1 and 802, then
    // moves to (110, 60), where the last located pad, still selected, was found.
    controller->take();
    QTest::mouseClick(button(IDC_GOTO), Qt::LeftButton);
    settle();
    EXPECT_THAT(controller->take(), ElementsAre("ReadMachineReadout 1", "ReadMachineReadout 802",
                                                "RunGCodeLine G0 X110.00000 Y60.00000"));
    // The one question Delete asks is answered Yes; any further question would be answered No.
    prompts.answers = {true};
    QTest::mouseClick(button(IDC_DELETE), Qt::LeftButton);
    EXPECT_EQ(located(), 2u);
    EXPECT_EQ(prompts.questions.size(), 1u);
    QTest::mouseClick(button(IDC_ROTATE), Qt::LeftButton);
    EXPECT_EQ(located(), 0u);
    EXPECT_EQ(logLines().back(),
              "Registration cleared: the board was turned; locate the pads again");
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
    // The calls other than the handovers are checked in place. The sorted names need not follow
    // the order of writing, so the two handovers are matched in either order.
    EXPECT_THAT(std::vector<std::string>({calls[0], calls[1], calls[3]}),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 1"));
    EXPECT_THAT(std::vector<std::string>({calls[2], calls[4]}),
                ::testing::UnorderedElementsAre("HandOverProgramFile " + files[0].string(),
                                                "HandOverProgramFile " + files[1].string()));
}

TEST_F(Commands, GenerateRefusalsWriteNothing) {
    // A text that is not a number is answered with a message prompt, not a log line.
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
    // The plunge speed is made valid so that each case below fails only on its own box, which is
    // restored afterwards.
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
    // With canned drilling chosen, an unknown cycle code is refused in the log. None of these
    // refusals writes a file or raises an error prompt.
    QTest::mouseClick(dialog->control(IDC_CANNED_DRILL), Qt::LeftButton);
    edit(IDC_CANNED_CODE)->setText("G84");
    dialog->OnGenerate();
    settle();
    EXPECT_THAT(logLines().back(), ::testing::HasSubstr("The canned cycle 'G84' is none of"));
    EXPECT_TRUE(programFiles().empty());
    EXPECT_THAT(prompts.errors, IsEmpty());

    // Pointing the temporary folder at a folder this test does not create makes the write itself
    // fail. An error naming the folder is shown, and the controller is never called.
    tmpOverride.reset();
    tmpOverride.emplace((scratch.path() / "gone").string());
    edit(IDC_CANNED_CODE)->setText("G83 Q0.5");
    dialog->OnGenerate();
    settle();
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_THAT(prompts.errors[0], ::testing::HasSubstr("gone"));
    EXPECT_THAT(controller->take(), IsEmpty());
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
        // Both flags are set before DialogTest::SetUp because start reads them into the window's
        // services.
        statusTimer = true;
        controller->running = true;
        DialogTest::SetUp();
    }
};

TEST_F(RunningTimer, TicksOnItsOwn) {
    auto* lamp = static_cast<LampWidget*>(dialog->control(IDC_LAMP));
    // No test code ticks the timer here, so the lamp can only come on through the window's own
    // timer, within 10 seconds.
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
    // Readouts are shown with three decimals and mm, so -0.5 becomes -0.500 mm.
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_X_READOUT))->text(), "-0.500 mm");
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_Y_READOUT))->text(), "12.250 mm");
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_Z_READOUT))->text(), "3.000 mm");
    controller->running = false;
    dialog->onStatusTimer();
    settle();
    // Once the controller stops, the lamp goes off but the labels keep their last values.
    EXPECT_FALSE(lamp->online());
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_X_READOUT))->text(), "-0.500 mm");
}

}  // namespace
}  // namespace holvane
