/*
 * Runs the main window against a loopback server that plays LinuxCNC's remote shell badly in one
 * of four ways, and measures how long the window's event loop stands still. BadController listens
 * on a port the kernel picks, and a background thread polls the listener and every accepted client
 * every 20 ms, replying as its Misbehaviour says; the destructor raises m_stop and joins that
 * thread. The fixture builds the server when it is constructed, so the controller factory set in
 * SetUp can hand its port to MakeLinuxCncController, and drops it only after the base TearDown.
 * The test presses Locate, Goto and Generate in turn while a StallMeter records the longest gap
 * between its beats, then requires that gap to stay under 250 ms and a log line to report the
 * outcome.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "controller/linuxcnc_controller.h"
#include "dialog_fixture.h"
#include "stall_meter.h"

// The window against LinuxCNC's remote shell played by a controller that misbehaves: the
// longest the window's event loop stands still is measured while it polls the controller and
// the operator presses Locate, Goto and Generate.

namespace holvane {
namespace {

using namespace std::chrono_literals;

// Silent never replies; Trickling owes one "HELLO ACK\n" per newline received and pays it a byte
// at a time; Slow waits 1.9 s and then acks each read; Junk answers each read with 300 fixed
// bytes. Slow and Junk answer per recv chunk, not per line.
enum class Misbehaviour { Silent, Trickling, Slow, Junk };

// A loopback server that takes connections and answers every line the way it is told to.
class BadController {
public:
    // The address is zero-initialised, so sin_port is 0 and bind lets the kernel choose a free
    // loopback port, which getsockname reads back into m_port.
    explicit BadController(Misbehaviour how) : m_how(how) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        // getsockname needs size to hold the buffer's length on entry.
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // The thread starts last, so serve only ever sees a socket that is already listening.
        m_thread = std::thread([this] { serve(); });
    }
    // The serving thread notices m_stop within one 20 ms poll, but a Slow reply in progress holds
    // it for up to 1.9 s. The listener is closed only after the join, so serve never polls a
    // closed descriptor.
    ~BadController() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    // fds[0] is the listener and pending[i] belongs to fds[i]; pending starts with one unused
    // entry so that the two vectors keep the same indices.
    void serve() {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        std::vector<std::string> pending(1);
        auto lastTrickle = std::chrono::steady_clock::now();
        while (!m_stop) {
            ::poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    fds.push_back({client, POLLIN, 0});
                    pending.emplace_back();
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & POLLIN) {
                    char buffer[512];
                    // Only a read that returned bytes is answered.
                    const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                    if (n > 0)
                        answer(fds[i].fd, pending[i], std::string(buffer, n));
                }
                fds[i].revents = 0;
            }
            // Trickling: one byte of the owed answers now and then.
            if (m_how == Misbehaviour::Trickling &&
                std::chrono::steady_clock::now() - lastTrickle > 300ms) {
                // Each client with owed bytes gets one byte per 300 ms, so a 10-byte "HELLO ACK\n"
                // takes at least 3 s to arrive in full, longer than the 2.5 s the test runs.
                lastTrickle = std::chrono::steady_clock::now();
                for (std::size_t i = 1; i < fds.size(); ++i) {
                    if (!pending[i].empty()) {
                        ::send(fds[i].fd, pending[i].data(), 1, MSG_NOSIGNAL);
                        pending[i].erase(0, 1);
                    }
                }
            }
        }
        // Client descriptors are closed here on the serving thread; the listener is left to the
        // destructor.
        for (std::size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }
    // owed is the connection's backlog and is used only by Trickling. received is one recv chunk,
    // which may hold several lines or only part of one.
    void answer(int fd, std::string& owed, const std::string& received) {
        const std::string ack = "HELLO ACK\n";
        switch (m_how) {
            case Misbehaviour::Silent:
                break;
            case Misbehaviour::Trickling:
                // A chunk holding two commands owes two acks, 20 bytes.
                for (char c : received)
                    if (c == '\n')
                        owed += ack;
                break;
            case Misbehaviour::Slow:
                // The sleep runs on the one serving thread, so every other connection and the stop
                // flag also wait the 1.9 s.
                std::this_thread::sleep_for(1900ms);
                ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
                break;
            case Misbehaviour::Junk: {
                // The same 300 bytes go out for every chunk read, whatever it held.
                std::string junk;
                for (int i = 0; i < 300; ++i)
                    junk += static_cast<char>((i * 37 + 11) % 256);
                ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
                break;
            }
        }
    }

    Misbehaviour m_how;
    int m_listener = -1;
    int m_port = 0;
    // Atomic because the test thread writes it and the serving thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class Responsiveness : public test::DialogTest, public ::testing::WithParamInterface<Misbehaviour> {
protected:
    // A default member initialiser runs when the fixture is constructed, before SetUp, so the port
    // exists by the time the factory is installed.
    std::unique_ptr<BadController> server = std::make_unique<BadController>(GetParam());

    void SetUp() override {
        statusTimer = true;  // the window's own polls, as an operator has them
        // The settings argument is ignored; every controller the window makes dials this fixture's
        // server.
        factory = [this](const ControllerSettings&) {
            return MakeLinuxCncController("127.0.0.1", server->port());
        };
        DialogTest::SetUp();
    }
    void TearDown() override {
        DialogTest::TearDown();
        // The server stays up while the base TearDown runs; resetting it then stops and joins its
        // thread.
        server.reset();
    }
};

TEST_P(Responsiveness, TheWindowNeverWaitsForItsController) {
    open(std::string(HOLVANE_SOURCE_DIR) + "/samples/demo-board.drl");
    dialog->clientArea()->repaint();
    // The repaint comes before the first record's screen position is read.
    const ScreenPoint pad = dialog->job()->coords()[0]->screenPt;
    hover(pad.x, pad.y);
    click(pad.x, pad.y);

    // How long the event loop stands still, for 2.5 s of polls and commands.
    test::StallMeter meter;
    int step = 0;
    QTimer operatorPresses;
    QObject::connect(&operatorPresses, &QTimer::timeout, [&] {
        // step cycles 0, 1, 2: Locate, Goto, Generate, then again.
        switch (step++ % 3) {
            case 0:
                dialog->OnLocate();
                break;
            case 1:
                dialog->OnGoto();
                break;
            default:
                dialog->OnGenerate();
        }
    });
    // A 400 ms timer fires at about 400, 800, …, 2400 ms within the 2.5 s, six presses: each
    // command twice.
    operatorPresses.start(400);
    while (meter.elapsed() < 2500)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    operatorPresses.stop();
    const qint64 longest = meter.longest();

    std::printf("longest event-loop stall with a %s controller: %lld ms\n",
                GetParam() == Misbehaviour::Silent      ? "silent"
                : GetParam() == Misbehaviour::Trickling ? "trickling"
                : GetParam() == Misbehaviour::Slow      ? "slow"
                                                        : "junk-sending",
                static_cast<long long>(longest));
    // The window takes no part in the conversation; a generous bound for loaded machines and
    // sanitizer builds.
    EXPECT_LT(longest, 250);
    // Every command pressed was answered in words: offline, busy, or failed.
    const auto lines = logLines();
    // One matching line among all the log lines is enough: it contains "offline" or "busy", or
    // begins with "Failed".
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("offline") != std::string::npos ||
               line.find("busy") != std::string::npos || line.find("Failed") == 0;
    }));
}

INSTANTIATE_TEST_SUITE_P(Controllers, Responsiveness,
                         ::testing::Values(Misbehaviour::Silent, Misbehaviour::Trickling,
                                           Misbehaviour::Slow, Misbehaviour::Junk),
                         [](const auto& info) {
                             // The names become the parameter suffix of each test case, such as
                             // Controllers/Responsiveness.TheWindowNeverWaitsForItsController/Slow.
                             switch (info.param) {
                                 case Misbehaviour::Silent:
                                     return std::string("Silent");
                                 case Misbehaviour::Trickling:
                                     return std::string("Trickling");
                                 case Misbehaviour::Slow:
                                     return std::string("Slow");
                                 default:
                                     return std::string("Junk");
                             }
                         });

}  // namespace
}  // namespace holvane
