/*
 * Tests the mach backend through COM against the fake in three settings. First nothing is
 * published; then a fake document is published in this process, where the shared state shows each
 * call; then the fake server runs as a separate process that is killed and restarted. Readouts
 * 800, 801 and 802 appear as x, y and z on the link's display.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "controller/controller_link.h"
#include "controller/mach_controller.h"
#include "controller/windows/fake_mach.h"

// The mach backend against our fake automation server, in this process and in another one.
// Runs under Wine on Linux, with a COM apartment of its own.

namespace holvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;

std::wstring TempFolder() {
    wchar_t folder[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    return folder;
}

using FakeControls = test::FakeMachControls;

// With no running object under the ProgID, Attach fails and the display keeps its default text;
// the 3 s bound shows there was no long wait.
TEST(MachBackend, NothingRunningMeansNotAttachedAtOnce) {
    const auto start = Clock::now();
    EXPECT_EQ(MakeMachController()->Attach(), nullptr);
    ControllerLink link(MakeMachController());
    EXPECT_FALSE(link.tick().online);
    EXPECT_EQ(link.display().x, "000.000");
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(MachBackend, CallsReachTheFakeInThisProcessIntact) {
    ASSERT_EQ(test::RegisterFakeMach(TempFolder() + L"holvane-fake-mach.tlb"), "");
    auto state = std::make_shared<test::FakeMachState>();
    state->readouts = {{1, 0}, {800, -0.5}, {801, 12.25}, {802, 3}};
    IDispatch* document = test::CreateFakeMachDocument(state);
    const DWORD cookie = test::PublishFakeMach(document);
    ASSERT_NE(cookie, 0u);

    // The first tick attaches and requests the script object, then reads readouts 800, 801, 802
    // and 1, in the order the recorded calls below expect.
    ControllerLink link(MakeMachController());
    const ControllerDisplay& shown = link.tick();
    EXPECT_TRUE(shown.online);
    EXPECT_EQ(shown.x, "-0.500");
    EXPECT_EQ(shown.y, "12.250");
    EXPECT_EQ(shown.z, "3.000");
    const auto script = link.GetControllerScript();
    ASSERT_NE(script, nullptr);
    script->RunGCodeLine("G0 X1.50000 Y-2.25000");
    // A Windows path with parentheses, quotes and the UTF-8 bytes of é and € must arrive unchanged
    // after conversion to a BSTR and back.
    const std::string path = "C:\\Temp\\my board (v2) \"quoted\" \xc3\xa9\xe2\x82\xac.ngc";
    script->HandOverProgramFile(path);
    EXPECT_THAT(
        state->calls,
        ElementsAre("RequestScriptObject", "ReadMachineReadout 800", "ReadMachineReadout 801",
                    "ReadMachineReadout 802", "ReadMachineReadout 1",
                    "RunGCodeLine G0 X1.50000 Y-2.25000", "HandOverProgramFile " + path));
    state->readouts.erase(801);  // a refused call is an error naming the call and the HRESULT
    try {
        script->ReadMachineReadout(801);
        ADD_FAILURE() << "no error";
    } catch (const ControllerError& error) {
        // 0x8002000B is DISP_E_BADINDEX, which the fake returns for a readout it lacks.
        EXPECT_THAT(error.what(), ::testing::StartsWith("ReadMachineReadout(801): "));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("0x8002000B"));
    }
    test::WithdrawFakeMach(cookie);
    document->Release();
}

// Uses EXPECT rather than ASSERT, since ASSERT can only return from functions returning void.
PROCESS_INFORMATION StartServer() {
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(test::StartFakeMachServer(L"fake_mach_server.exe", process));
    return process;
}

bool WaitForAttach(std::chrono::seconds limit) {
    return test::WaitForFakeMach(limit);
}

TEST(MachBackend, AFakeInAnotherProcessAnswersAndItsEndDropsTheLink) {
    PROCESS_INFORMATION server = StartServer();
    ASSERT_TRUE(WaitForAttach(30s));
    {
        // This view reaches the other process through the running-object table and sets readouts
        // there before the link attaches.
        FakeControls fake;
        ASSERT_TRUE(fake.attach());
        ASSERT_TRUE(fake.setReadout(800, 101.25));
        ASSERT_TRUE(fake.setReadout(801, -7.5));
        ControllerLink link(MakeMachController());
        EXPECT_TRUE(link.tick().online);
        EXPECT_EQ(link.display().x, "101.250");
        EXPECT_EQ(link.display().y, "-7.500");
        const auto script = link.GetControllerScript();
        ASSERT_NE(script, nullptr);
        script->RunGCodeLine("G0 X101.25000 Y-7.50000");
        const std::string path = "C:\\users\\me\\Temp\\PCB1A2B.tmp with space \xc3\xa9";
        script->HandOverProgramFile(path);
        EXPECT_THAT(fake.calls(), ::testing::HasSubstr("RunGCodeLine G0 X101.25000 Y-7.50000\n"
                                                       "HandOverProgramFile " +
                                                       path + "\n"));

        // The server ends while attached: the next call fails, whatever the HRESULT, and a new
        // attach fails until it is back.
        ::TerminateProcess(server.hProcess, 9);
        ::WaitForSingleObject(server.hProcess, 10000);
        // After the server dies, the link goes offline but keeps the last position shown.
        EXPECT_FALSE(link.tick().online);
        EXPECT_EQ(link.display().x, "101.250");
        EXPECT_EQ(MakeMachController()->Attach(), nullptr);
        EXPECT_THROW(script->RunGCodeLine("G0 X0"), ControllerError);
    }
    ::CloseHandle(server.hThread);
    ::CloseHandle(server.hProcess);

    // A fresh server registers and publishes again, so a new link attaches; quit then ends the
    // server through its message loop instead of killing it.
    server = StartServer();
    ASSERT_TRUE(WaitForAttach(30s));
    ControllerLink again(MakeMachController());
    EXPECT_TRUE(again.tick().online);
    FakeControls fake;
    ASSERT_TRUE(fake.attach());
    fake.quit();
    ::WaitForSingleObject(server.hProcess, 10000);
    ::CloseHandle(server.hThread);
    ::CloseHandle(server.hProcess);
}

}  // namespace
}  // namespace holvane

// The thread joins a single-threaded COM apartment before any test calls COM, and leaves it after
// all tests have run.
int main(int argc, char** argv) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    ::CoUninitialize();
    return status;
}
