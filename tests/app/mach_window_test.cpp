#include <gmock/gmock.h>

#include <chrono>

#include "controller/mach_controller.h"
#include "controller/windows/fake_mach.h"
#include "dialog_fixture.h"
#include "support/temporary_dir.h"

// The window on Windows with the mach backend against the fake automation server in a process
// of its own: Locate, Goto and Generate through the real dialog.

namespace holvane {
namespace {

using ::testing::HasSubstr;

class MachWindow : public test::DialogTest {
protected:
    PROCESS_INFORMATION server{};
    test::FakeMachControls fake;
    std::string tmp = (scratch.path() / "tmp").string();
    std::optional<test::TemporaryDirectoryOverride> tmpOverride;

    void SetUp() override {
        ASSERT_TRUE(test::StartFakeMachServer(L"..\\\\controller\\\\fake_mach_server.exe", server));
        ASSERT_TRUE(test::WaitForFakeMach(std::chrono::seconds(30)));
        ASSERT_TRUE(fake.attach());
        std::filesystem::create_directories(tmp);
        tmpOverride.emplace(tmp);
        factory = [](const ControllerSettings&) { return MakeMachController(); };
        DialogTest::SetUp();
    }
    void TearDown() override {
        DialogTest::TearDown();
        tmpOverride.reset();
        fake.quit();
        if (server.hProcess) {
            ::WaitForSingleObject(server.hProcess, 10000);
            ::CloseHandle(server.hThread);
            ::CloseHandle(server.hProcess);
        }
    }
    void select(int index) {
        dialog->clientArea()->repaint();
        const ScreenPoint p = dialog->job()->coords()[index]->screenPt;
        hover(p.x, p.y);
        click(p.x, p.y);
    }
};

TEST_F(MachWindow, LocatesGoesAndHandsOverThroughTheDialog) {
    EXPECT_EQ(dialog->controllerTitle(), "Mach");
    open(std::string(HOLVANE_SOURCE_DIR) + "/samples/demo-board.drl");
    ASSERT_NE(dialog->job(), nullptr);
    dialog->onStatusTimer();
    settle();
    ASSERT_TRUE(fake.setReadout(800, 10.0));
    ASSERT_TRUE(fake.setReadout(801, 20.0));
    ASSERT_TRUE(fake.setReadout(802, 5.0));
    select(0);
    dialog->OnLocate();
    settle();
    EXPECT_EQ(dialog->registration().locatedPoints().size(), 1u);

    // One pad: the board moved by (10, 20). Goto lifts nothing at Z 5, under the clearance 10
    // it lifts first.
    select(1);
    dialog->OnGoto();
    settle();
    EXPECT_THAT(fake.calls(), HasSubstr("RunGCodeLine G0 Z10.00000\nRunGCodeLine G0 X"));

    dialog->OnGenerate();
    settle();
    const auto lines = logLines();
    EXPECT_THAT(lines.back(), HasSubstr("handed to the controller")) << lines.back();
    EXPECT_THAT(fake.calls(), HasSubstr("HandOverProgramFile " + tmp));
}

}  // namespace
}  // namespace holvane
