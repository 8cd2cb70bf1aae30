#include <gmock/gmock.h>

#include <QDir>
#include <QLabel>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "controller/grbl_controller.h"
#include "dialog_fixture.h"
#include "stall_meter.h"
#include "support/grbl_sim_process.h"
#include "support/temporary_dir.h"

// The window on a grbl machine: holvane-sim --grbl on a pseudo-terminal, reached by the real
// backend as a USB board would be.

namespace holvane {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class GrblWindow : public test::DialogTest {
protected:
    std::unique_ptr<test::GrblSimProcess> sim;
    // The simulator's options for each test.
    virtual std::vector<std::string> simOptions() const { return {"--boot-seconds", "0.1"}; }
    std::string tmp = (scratch.path() / "tmp").string();
    std::optional<test::TemporaryDirectoryOverride> tmpOverride;

    void SetUp() override {
        sim = std::make_unique<test::GrblSimProcess>(simOptions());
        ASSERT_FALSE(sim->device().empty()) << sim->output();
        std::filesystem::create_directories(tmp);
        tmpOverride.emplace(tmp);
        std::ofstream(configPath) << "<configuration><AppConfig spindleSpeed=\"9000\"/>"
                                     "<Controller backend=\"grbl\" port=\""
                                  << sim->device() << "\"/></configuration>";
        factory = [](const ControllerSettings& settings) {
            GrblEndpoint endpoint;
            endpoint.serialPort = settings.serialPort;
            return MakeGrblController(endpoint);
        };
        statusTimer = true;
        DialogTest::SetUp();
    }
    void TearDown() override {
        DialogTest::TearDown();
        tmpOverride.reset();
    }
    QString machineStatus() const {
        return static_cast<QLabel*>(dialog->control(IDC_MACHINE_STATUS))->text();
    }
    bool waitUntil(const std::function<bool()>& done, int milliseconds = 15000) {
        QDeadlineTimer deadline(milliseconds);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    bool logHas(const std::string& text) const {
        return dialog->logText().toStdString().find(text) != std::string::npos;
    }
    void save(const char* name) {
        QApplication::processEvents();
        QDir().mkpath(HOLVANE_SCREENSHOT_DIR);
        const QString path = QString(HOLVANE_SCREENSHOT_DIR) + "/" + name + ".png";
        EXPECT_TRUE(dialog->grab().save(path)) << path.toStdString();
    }
};

TEST_F(GrblWindow, StreamsAProgramThroughItsToolChangeWithTheMachineRow) {
    for (const int id : {IDC_PAUSE, IDC_RESUME, IDC_STOP, IDC_UNLOCK})
        EXPECT_TRUE(button(id)->isVisible()) << id;
    EXPECT_EQ(dialog->controllerTitle(), "grbl");
    ASSERT_TRUE(waitUntil([&] { return machineStatus() == "Idle"; }))
        << machineStatus().toStdString();
    EXPECT_TRUE(logHas("Connected to Grbl 1.1h on " + sim->device()));

    open(scratch.write("two.drl", "M48\nMETRIC\nT1C0.8\n%\nT1\nX10.Y20.\nX15.Y20.\nM30\n"));
    button(IDC_GENERATE)->click();
    EXPECT_TRUE(logHas("Program: 2 holes in 1 tool group"));
    // The program waits at its tool change with the machine idle, and says which tool to put in.
    ASSERT_TRUE(waitUntil([&] { return logHas("put in T1 Drill 0.800 mm"); }))
        << dialog->logText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return machineStatus().contains("put in T1"); }))
        << machineStatus().toStdString();
    // Resume is there to go on with; Unlock is not, with no alarm; Pause and Stop always are.
    EXPECT_TRUE(button(IDC_RESUME)->isEnabled());
    EXPECT_FALSE(button(IDC_UNLOCK)->isEnabled());
    EXPECT_TRUE(button(IDC_PAUSE)->isEnabled());
    EXPECT_TRUE(button(IDC_STOP)->isEnabled());
    dialog->resize(720, 760);
    save("window-grbl-tool-change");
    // Resume goes on; the program runs to its end.
    button(IDC_RESUME)->click();
    ASSERT_TRUE(waitUntil([&] { return machineStatus().contains("ran to its end"); }, 30000))
        << machineStatus().toStdString() << "\n"
        << dialog->logText().toStdString();
    // With the program ended and no alarm, there is nothing to resume or unlock.
    EXPECT_FALSE(button(IDC_RESUME)->isEnabled());
    EXPECT_FALSE(button(IDC_UNLOCK)->isEnabled());
    EXPECT_TRUE(button(IDC_STOP)->isEnabled());
    EXPECT_THAT(sim->output(), HasSubstr("LINE M3S9000"));
}

// A program of about 100,000 lines streamed with the window's own status polls: the longest
// the window's event loop stands still meanwhile.
class GrblWindowLongProgram : public GrblWindow {
protected:
    std::vector<std::string> simOptions() const override {
        // The line without its serial timing, the parser without its time, motion a million
        // times faster: only the stream's own work.
        return {"--boot-seconds", "0.1", "--baud",       "0",
                "--line-seconds", "0",   "--time-scale", "1000000"};
    }
};

TEST_F(GrblWindowLongProgram, TheWindowStaysResponsiveWhileStreaming) {
    ASSERT_TRUE(waitUntil([&] { return machineStatus() == "Idle"; }));
    // 25,000 holes in a grid, four lines each.
    std::string board = "M48\nMETRIC\nT1C0.8\n%\nT1\n";
    for (int i = 0; i < 25000; ++i)
        board += "X" + std::to_string(i % 200) + ".Y" + std::to_string(i / 200) + ".\n";
    board += "M30\n";
    open(scratch.write("grid.drl", board));
    button(IDC_GENERATE)->click();
    ASSERT_TRUE(waitUntil([&] { return logHas("put in T1 Drill 0.800 mm"); }));
    button(IDC_RESUME)->click();

    test::StallMeter meter;
    const bool ended =
        waitUntil([&] { return machineStatus().contains("ran to its end"); }, 240000);
    const qint64 longest = meter.longest();
    ASSERT_TRUE(ended) << machineStatus().toStdString();
    const StreamProgress stream = dialog->session().controllerDisplay().machine.stream;
    EXPECT_GE(stream.total, 100000u);
    EXPECT_EQ(stream.acknowledged, stream.total);
    std::printf("streaming %zu lines: the window's longest stall %lld ms\n", stream.total,
                static_cast<long long>(longest));
    RecordProperty("longest_stall_ms", static_cast<int>(longest));
    EXPECT_LT(longest, 250);
}

}  // namespace
}  // namespace holvane
