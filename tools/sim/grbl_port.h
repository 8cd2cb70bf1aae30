#pragma once

#include <chrono>
#include <string>

#include "tools/sim/grbl_machine.h"

// The simulated grbl behind a port a sender can open: a pseudo-terminal (the way a USB serial
// board appears) or a TCP port on 127.0.0.1 (the way a networked board does). Opening the
// pseudo-terminal powers the board up, as an Arduino resets when its port opens; a TCP client
// finds the board running. Linux only.
namespace holvane::sim {

struct GrblPortOptions {
    GrblOptions machine;
    int tcpPort = -1;  // -1: a pseudo-terminal; otherwise the TCP port (0: any free one)
};

class GrblPort {
public:
    // Bytes on their way in (see GrblMachine::incoming) at which the sender is no longer read:
    // what it sends meanwhile waits in the system's buffers, and a sender that writes faster
    // than the line carries bytes is held back by them, as by a serial port's. At 115200 baud
    // these take about 90 ms to cross, far longer than a turn of serve, so bytes keep arriving
    // at the baud rate as if all had been read at once.
    static constexpr std::size_t kMostIncoming = 1024;
    // Replies not yet sent or not yet taken at which the sender is no longer read until it
    // takes them.
    static constexpr std::size_t kMostUnsent = 64 * 1024;

    explicit GrblPort(GrblPortOptions options);
    ~GrblPort();
    GrblPort(const GrblPort&) = delete;
    GrblPort& operator=(const GrblPort&) = delete;

    // Creates the pseudo-terminal or listens; false with the cause in error.
    bool open(std::string& error);
    // The pseudo-terminal's device ("/dev/pts/3") or "127.0.0.1:<port>".
    const std::string& name() const { return m_name; }

    // Carries bytes both ways and runs the machine, waiting at most maxWait for something to
    // happen. With watch (a file descriptor), returns early when it can be read, and says so.
    bool serve(std::chrono::milliseconds maxWait, int watch = -1);

    GrblMachine& machine() { return m_machine; }
    // Seconds on the machine's clock.
    double now() const;

private:
    void connected();
    void disconnected();
    bool takesInput() const;
    void readPeer();
    void writePeer();

    GrblPortOptions m_options;
    GrblMachine m_machine;
    std::chrono::steady_clock::time_point m_start;
    std::string m_name;
    int m_master = -1;    // the pseudo-terminal's master side
    int m_listener = -1;  // TCP
    int m_peer = -1;      // where the sender's bytes come from: the master or the TCP client
    bool m_peerOpen = false;
    bool m_powerOnPending = false;
    std::string m_pending;  // bytes the sender has not taken yet
};

}  // namespace holvane::sim
