#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "controller/controller_link.h"
#include "controller/linuxcnc_controller.h"
#include "gcode/gcode_program.h"
#include "gcode/program_file.h"
#include "job/nc_drill_reader.h"

// The LinuxCNC backend against real LinuxCNC (Debian's linuxcnc-uspace), started headless by
// linuxcnc-headless, which runs this program inside LinuxCNC's network namespace.

namespace holvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain remote-shell connection for what the operator would do at LinuxCNC itself: take it
// out of estop, switch it on, home it, start and resume a program.
class Operator {
public:
    Operator() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5007);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        for (const char* command :
             {"hello EMC operator 1.0", "set verbose on", "set echo off", "set enable EMCTOO"})
            ask(command);
    }
    ~Operator() { ::close(m_fd); }

    // Sends command and returns the first non-empty reply line.
    std::string ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(m_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {};
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            const std::size_t end = m_buffer.find_first_of("\r\n");
            if (end != std::string::npos) {
                std::string reply = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (reply.empty() || reply == command)
                    continue;
                return reply;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 200) != 1)
                continue;
            char chunk[1024];
            const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return {};
    }

    // Asks until the reply is expected, for at most the given time.
    bool waitFor(const std::string& command, const std::string& expected,
                 std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (ask(command) == expected)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    bool connected() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
    std::string m_buffer;
};

TEST(RealLinuxCnc, AttachReadGotoAndRunAProgram) {
    {
        // LinuxCNC lets one remote-shell session at a time change its state (the last one
        // that enabled), so the operator's steps come before the link attaches.
        Operator machine;
        ASSERT_TRUE(machine.connected());
        EXPECT_EQ(machine.ask("set estop off"), "SET ESTOP ACK");
        EXPECT_EQ(machine.ask("set machine on"), "SET MACHINE ACK");
        EXPECT_EQ(machine.ask("set mode manual"), "SET MODE ACK");
        EXPECT_EQ(machine.ask("set home -1"), "SET HOME ACK");
        ASSERT_TRUE(machine.waitFor("get joint_homed", "JOINT_HOMED YES YES YES NO NO NO", 20s));
    }
    auto controller = MakeLinuxCncController("127.0.0.1", 5007);
    ControllerLink link(controller);
    ASSERT_TRUE(link.tick().online);
    EXPECT_EQ(link.display().x, "0.000");

    // Goto: one G0 line through MDI moves the machine there.
    const auto script = link.GetControllerScript();
    ASSERT_NE(script, nullptr);
    script->RunGCodeLine("G0 X1.50000 Y-2.25000");
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline && (link.tick().x != "1.500" || link.display().y != "-2.250"))
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(link.display().x, "1.500");
    EXPECT_EQ(link.display().y, "-2.250");
    EXPECT_TRUE(link.display().online);

    // Generate: a program handed over opens in LinuxCNC and runs to its end when started.
    NCJob job;
    NCDrillReader reader(nullptr);
    reader.readText(job,
                    "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\nX5.Y5.\nX10.Y5.\nT2\nG00X0.Y0.\nM15\n"
                    "G01X12.Y0.\nX12.Y8.\nM16\nG05\nM30\n");
    AppConfig settings;
    settings.clearance = 2;
    settings.drillDepth = -0.5;
    settings.plungeSpeed = 1200;
    settings.routeSpeed = 2400;
    ProgramBuild build =
        BuildGCodeProgram(job, settings, true, true, "test board.drl", MachineMapping{});
    ASSERT_FALSE(build.refusal);
    ::setenv("TMPDIR", std::getenv("LCNC_RUNDIR") ? std::getenv("LCNC_RUNDIR") : "/tmp", 1);
    const ProgramFile file = WriteProgramFile(std::move(build.text));
    ASSERT_TRUE(file.error.empty()) << file.error;
    link.GetControllerScript()->HandOverProgramFile(file.path);
    Operator machine;  // the operator starts the program at LinuxCNC
    EXPECT_EQ(machine.ask("get program_status"), "PROGRAM_STATUS IDLE");
    EXPECT_EQ(machine.ask("set run"), "SET RUN ACK");
    ASSERT_TRUE(machine.waitFor("get program_status", "PROGRAM_STATUS PAUSED", 30s));  // at M00
    EXPECT_EQ(machine.ask("set resume"), "SET RESUME ACK");
    ASSERT_TRUE(machine.waitFor("get program_status", "PROGRAM_STATUS IDLE", 15s));
    link.tick();
    EXPECT_EQ(link.display().x, "12.000");  // the end of the routed path
    EXPECT_EQ(link.display().y, "8.000");
    EXPECT_EQ(link.display().z, "2.000");  // at clearance
}

}  // namespace
}  // namespace holvane
