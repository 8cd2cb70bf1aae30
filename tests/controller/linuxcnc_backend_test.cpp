/*
 * Runs the LinuxCNC backend against a holvane-sim child process for each fixture test. The test
 * drives the simulator through its standard input and reads its printed lines to see what the
 * backend sent. SimProcess forks the simulator over two pipes, learns its port from the greeting
 * and kills it on stop; the fixture builds the controller from that port. The two tests without a
 * fixture need no simulator: one checks that a refused or unresolvable address fails Attach, the
 * other that a silent listener fails it within the reply timeout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "controller/controller_link.h"
#include "controller/linuxcnc_controller.h"

// The LinuxCNC backend against holvane-sim, the simulated machine, started for each test.

namespace holvane {
namespace {

using Clock = std::chrono::steady_clock;

// holvane-sim --headless on a free loopback port, fed through its standard input.
class SimProcess {
public:
    SimProcess() { start(); }
    ~SimProcess() { stop(); }

    void start() {
        int toSim[2];
        int fromSim[2];
        ASSERT_EQ(::pipe(toSim), 0);
        ASSERT_EQ(::pipe(fromSim), 0);
        m_pid = ::fork();
        // In the child, the read end of toSim becomes standard input and the write end of fromSim
        // standard output, so the simulator's printed lines come back to readLine. If execl fails,
        // _exit(127) ends the child at once.
        if (m_pid == 0) {
            ::dup2(toSim[0], 0);
            ::dup2(fromSim[1], 1);
            ::close(toSim[1]);
            ::close(fromSim[0]);
            // On the first start m_port is still 0. After stop and start it holds the previous
            // run's port, so a restart asks for that same port again.
            const std::string port = std::to_string(m_port);
            ::execl(HOLVANE_SIM_BINARY, "holvane-sim", "--headless", "--port", port.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toSim[0]);
        ::close(fromSim[1]);
        m_input = toSim[1];
        m_output = ::fdopen(fromSim[0], "r");
        const std::string first = readLine();
        const std::string prefix = "holvane-sim listening on 127.0.0.1:";
        ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
        m_port = std::stoi(first.substr(prefix.size()));
    }

    void stop() {
        // A second call returns here because m_pid is reset below, so the destructor after an
        // explicit stop closes nothing twice.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        ::close(m_input);
        std::fclose(m_output);
    }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(m_input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The next line the simulator printed.
    std::string readLine() {
        char buffer[4096];
        // At end of file, as after the simulator is killed, the result "(end)" makes a failing
        // expectation show why.
        if (!std::fgets(buffer, sizeof buffer, m_output))
            return "(end)";
        std::string line(buffer);
        // Strips every trailing CR and LF, so "POS 1.000\r\n" compares equal to "POS 1.000".
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_input = -1;
    FILE* m_output = nullptr;
};

class LinuxCncBackend : public ::testing::Test {
protected:
    // Declared before controller: members initialize in declaration order, so the simulator has
    // started and its port is known when MakeLinuxCncController runs.
    SimProcess sim;
    std::shared_ptr<Controller> controller = MakeLinuxCncController("127.0.0.1", sim.port());
};

TEST_F(LinuxCncBackend, AttachesReadsTheMachineAndSendsLinesAndFiles) {
    // The pos command sets the simulated position, and the simulator prints it back with three
    // decimals before the backend attaches.
    sim.send("pos 1.5 -2.25 3");
    EXPECT_EQ(sim.readLine(), "POS 1.500 -2.250 3.000");
    const auto document = controller->Attach();
    ASSERT_NE(document, nullptr);
    const auto script = document->RequestScriptObject();
    EXPECT_DOUBLE_EQ(script->ReadMachineReadout(kReadoutX), 1.5);
    EXPECT_DOUBLE_EQ(script->ReadMachineReadout(kReadoutY), -2.25);
    EXPECT_DOUBLE_EQ(script->ReadMachineReadout(kReadoutZ), 3.0);
    // The probe readout must be readable, but its value is not checked; readout number 5 must
    // throw ControllerError.
    script->ReadMachineReadout(kReadoutProbe);
    EXPECT_THROW(script->ReadMachineReadout(5), ControllerError);

    script->RunGCodeLine("G0 X10.00000 Y-20.50000");
    EXPECT_EQ(sim.readLine(), "MDI G0 X10.00000 Y-20.50000");
    // For each MDI line the backend sends, the simulator prints the line and then the new position
    // after the move.
    EXPECT_EQ(sim.readLine(), "POS 10.000 -20.500 3.000");
    EXPECT_DOUBLE_EQ(script->ReadMachineReadout(kReadoutY), -20.5);

    // Spaces, double quotes, an apostrophe and the UTF-8 bytes of an accented letter must reach
    // the simulator unchanged after PROGRAM.
    const std::string path = "/tmp/a folder/it's \"quoted\" \xc3\xa9.ngc";
    script->HandOverProgramFile(path);
    EXPECT_EQ(sim.readLine(), "PROGRAM " + path);
}

TEST_F(LinuxCncBackend, RefusesControlCharactersBeforeSendingAnything) {
    const auto script = controller->Attach()->RequestScriptObject();
    // Each string would put a second command on its own line after a line feed or carriage return,
    // and the last one holds a NUL byte (length 6 keeps the trailing zero). All must be refused.
    EXPECT_THROW(script->RunGCodeLine("G0 X1\nset mdi G0 X999"), ControllerError);
    EXPECT_THROW(script->HandOverProgramFile("/tmp/x.ngc\rset open /etc/passwd"), ControllerError);
    EXPECT_THROW(script->RunGCodeLine(std::string("G0 X1\0", 6)), ControllerError);
    script->RunGCodeLine("G0 X2");  // the link is still good, and nothing else arrived
    EXPECT_EQ(sim.readLine(), "MDI G0 X2");
}

TEST_F(LinuxCncBackend, LosingTheMachineFailsTheNextCallAndAttachUntilItIsBack) {
    ControllerLink link(controller);
    EXPECT_TRUE(link.tick().online);
    // Killing the simulator drops the connection: the next tick reports offline, and a fresh
    // Attach returns null.
    sim.stop();
    EXPECT_FALSE(link.tick().online);
    EXPECT_EQ(controller->Attach(), nullptr);
    // start() asks for the previous port again, and a new controller and link are made for the
    // restarted simulator.
    sim.start();
    controller = MakeLinuxCncController("127.0.0.1", sim.port());
    ControllerLink again(controller);
    EXPECT_TRUE(again.tick().online);
}

TEST(LinuxCncBackendAttach, NothingListeningMeansNotAttachedAtOnce) {
    // Nothing listens on port 1 here: refused at once, not after the reply timeout.
    const auto start = Clock::now();
    EXPECT_EQ(MakeLinuxCncController("127.0.0.1", 1)->Attach(), nullptr);
    // The three-second bound checks that the refusal ends Attach without waiting for a reply.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // The .invalid name never resolves. How long the resolver takes to say so is the
    // machine's business, so it is not timed.
    EXPECT_EQ(MakeLinuxCncController("no-such-host.invalid", 5007)->Attach(), nullptr);
}

TEST(LinuxCncBackendAttach, AServerThatNeverAnswersTimesOut) {
    // A listening socket that accepts nothing back: the greeting times out.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind takes a free port, which getsockname then reads back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes the connection into the backlog even though accept is never called, so
    // the backend connects and then hears nothing.
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    LinuxCncTiming timing;
    // With a 300 ms reply timeout, Attach gives up on the missing greeting; the 2 s bound shows
    // that this shorter timing was used.
    timing.reply = std::chrono::milliseconds(300);
    const auto start = Clock::now();
    EXPECT_EQ(MakeLinuxCncController("127.0.0.1", ntohs(address.sin_port), timing)->Attach(),
              nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ::close(listener);
}

}  // namespace
}  // namespace holvane
