#include "tools/sim/grbl_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace holvane::sim {
namespace {

// Must run before anything else can change errno, since the message is built from errno's current
// text.
std::string Cause(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Adds O_NONBLOCK to the descriptor's existing flags, so the loops in readPeer and writePeer end
// on EAGAIN instead of waiting.
void NonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// The machine's clock starts here, and now() counts from this point.
GrblPort::GrblPort(GrblPortOptions options)
    : m_options(options), m_machine(options.machine), m_start(std::chrono::steady_clock::now()) {}

GrblPort::~GrblPort() {
    // On a pseudo-terminal m_peer is the master itself, so it is replaced by -1 here and the
    // master is closed only once.
    for (const int fd : {m_peer == m_master ? -1 : m_peer, m_master, m_listener}) {
        if (fd >= 0)
            ::close(fd);
    }
}

double GrblPort::now() const {
    // Seconds since construction as a double, e.g. 1.5 after 1500 ms. Every machine call receives
    // it, so the machine's timing follows the steady clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

bool GrblPort::open(std::string& error) {
    // A negative tcpPort selects the pseudo-terminal.
    if (m_options.tcpPort < 0) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            error = Cause("cannot create a pseudo-terminal");
            return false;
        }
        char name[256];
        if (::ptsname_r(m_master, name, sizeof name) != 0) {
            error = Cause("cannot name the pseudo-terminal");
            return false;
        }
        m_name = name;
        // Raw bytes both ways, as a serial port of a sender's; opened and closed once so that
        // the master sees the next opening.
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            error = Cause("cannot open the pseudo-terminal");
            return false;
        }
        // Terminal attributes belong to the terminal, not to the descriptor, so the raw mode stays
        // in force after the slave is closed.
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::close(slave);
        NonBlocking(m_master);
        // On this transport the peer is the master from the start, but m_peerOpen stays false
        // until serve finds that a sender has opened the slave.
        m_peer = m_master;
        return true;
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a restarted simulator bind the same port while old connections are still
    // closing.
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(m_options.tcpPort));
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0) {
        error = Cause(("cannot listen on 127.0.0.1:" + std::to_string(m_options.tcpPort)).c_str());
        return false;
    }
    // Reads back the port actually bound, so with tcpPort 0 the name shows the port the system
    // chose.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_name = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    NonBlocking(m_listener);
    // A networked board runs whether or not anyone is connected: it powers up as serving
    // starts.
    m_powerOnPending = true;
    return true;
}

// Replies queued for an earlier sender are dropped. Only the pseudo-terminal powers the machine on
// here; the TCP board was already powered on by the first serve.
void GrblPort::connected() {
    m_peerOpen = true;
    m_pending.clear();
    if (m_listener < 0)
        m_machine.powerOn(now());
}

// On TCP the client socket is closed and m_peer becomes -1, so serve polls the listener again. On
// a pseudo-terminal the master stays open, so the next opening can still be probed.
void GrblPort::disconnected() {
    m_peerOpen = false;
    m_pending.clear();
    if (m_listener >= 0 && m_peer >= 0) {
        ::close(m_peer);
        m_peer = -1;
    }
    if (m_machine.onEvent)
        m_machine.onEvent("PORT CLOSED");
}

// Both limits must hold to keep reading: fewer than kMostIncoming bytes inside the machine, and
// the machine's unsent output plus m_pending below kMostUnsent.
bool GrblPort::takesInput() const {
    return m_machine.incoming() < kMostIncoming &&
           m_machine.outgoing() + m_pending.size() < kMostUnsent;
}

void GrblPort::readPeer() {
    char chunk[kMostIncoming];
    while (m_peerOpen && takesInput()) {
        // A read never asks for more than the room left under kMostIncoming, e.g. 24 bytes when
        // 1000 are already inside.
        const std::size_t room = kMostIncoming - m_machine.incoming();
        const ssize_t got = ::read(m_peer, chunk, room);
        if (got > 0) {
            m_machine.receive(std::string_view(chunk, static_cast<std::size_t>(got)), now());
            continue;
        }
        // EAGAIN means the sender has nothing more for now. A read of 0, or any other error, is
        // treated as the sender closing.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        disconnected();  // the sender closed its end
        return;
    }
}

void GrblPort::writePeer() {
    while (m_peerOpen && !m_pending.empty()) {
        const ssize_t sent = ::write(m_peer, m_pending.data(), m_pending.size());
        if (sent > 0) {
            m_pending.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the sender is not reading; the rest waits
        }
    }
}

// Each turn runs the machine once, however the poll ends, so timed events happen even when no
// bytes move.
bool GrblPort::serve(std::chrono::milliseconds maxWait, int watch) {
    if (m_powerOnPending) {
        m_powerOnPending = false;
        m_machine.powerOn(now());
    }
    // The wait is in milliseconds and is cut to the machine's next event. For example, with
    // maxWait 50 and an event 0.0121 s away, ceil(12.1) gives a 13 ms wait; an event already past
    // gives 0.
    double wait = static_cast<double>(maxWait.count());
    const double next = m_machine.nextEvent();
    if (next != GrblMachine::kNever)
        wait = std::clamp(std::ceil((next - now()) * 1000.0), 0.0, wait);
    pollfd fds[2];
    nfds_t count = 0;
    int peerIndex = -1;
    int listenIndex = -1;
    int watchIndex = -1;
    if (m_listener < 0 && !m_peerOpen) {
        // Until someone opens the pseudo-terminal, its master only says that nobody has.
        pollfd probe{m_master, POLLIN, 0};
        // A zero-timeout probe: when POLLHUP is absent, a sender holds the slave open. While
        // nobody does, the wait is capped at 10 ms, so the probe is repeated often.
        if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP)) {
            connected();
        } else {
            wait = std::min(wait, 10.0);
        }
    }
    if (m_peerOpen) {
        // Not read while it has enough on its way in; a hang-up is still told.
        fds[count] = {
            m_peer,
            static_cast<short>((takesInput() ? POLLIN : 0) | (m_pending.empty() ? 0 : POLLOUT)), 0};
        peerIndex = static_cast<int>(count++);
    } else if (m_listener >= 0) {
        fds[count] = {m_listener, POLLIN, 0};
        listenIndex = static_cast<int>(count++);
    }
    if (watch >= 0) {
        fds[count] = {watch, POLLIN, 0};
        watchIndex = static_cast<int>(count++);
    }
    const int ready = ::poll(fds, count, static_cast<int>(wait));
    bool watched = false;
    if (ready > 0) {
        // At most one client is accepted per turn. While that client is open, the listener is not
        // polled.
        if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN)) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                NonBlocking(client);
                m_peer = client;
                connected();
            }
        }
        if (peerIndex >= 0) {
            const short events = fds[peerIndex].revents;
            // POLLIN is checked first, so data sent before a hang-up is still read; readPeer then
            // gets 0 and calls disconnected.
            if (events & POLLIN) {
                readPeer();
            } else if (events & (POLLHUP | POLLERR)) {
                disconnected();
            }
        }
        watched = watchIndex >= 0 && (fds[watchIndex].revents & (POLLIN | POLLHUP));
    }
    // Output made while no peer is open is discarded rather than queued.
    const std::string out = m_machine.run(now());
    if (m_peerOpen)
        m_pending += out;
    // What the write could not take stays in m_pending, and the next turn polls for POLLOUT.
    writePeer();
    return watched;
}

}  // namespace holvane::sim
