/*
 * Drives LinuxCNC over its line-based remote shell protocol. LinuxCncController::Attach opens an
 * RshSession, sends four setup commands and wraps the session in a LinuxCncDocument, whose
 * RequestScriptObject hands that same shared session to each LinuxCncScript. Every script call
 * becomes one or more exchange calls, each sending one line and reading reply lines until one
 * answers that command. The socket closes when the last document or script drops the shared
 * session. After any send, read or wait failure the session is marked broken, and every later
 * exchange throws at once.
 */
#include "controller/linuxcnc_controller.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "controller/posix_connect.h"
#include "controller/rsh_reply.h"

namespace holvane {
namespace {

using Clock = std::chrono::steady_clock;

// Cap on buffered bytes that hold no line end; readLine fails once the buffer passes it, so
// m_buffer stops growing at about this size plus one chunk.
constexpr std::size_t kMaxReplyLine = 64 * 1024;

// One connection to linuxcncrsh, shared by the document and the script object.
class RshSession {
public:
    // Takes ownership of fd: the destructor closes it, and copying is deleted so no two sessions
    // close the same descriptor.
    RshSession(int fd, LinuxCncTiming timing) : m_fd(fd), m_timing(timing) {}
    ~RshSession() { ::close(m_fd); }
    RshSession(const RshSession&) = delete;
    RshSession& operator=(const RshSession&) = delete;

    // Connects within the connect timeout; null when nothing answers.
    static std::shared_ptr<RshSession> Connect(const std::string& host, int port,
                                               LinuxCncTiming timing) {
        // AF_UNSPEC lets both IPv4 and IPv6 results through, and each is tried in turn until one
        // connects; a failed lookup gives null, the same as an unreachable host.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
            return nullptr;
        std::shared_ptr<RshSession> session;
        // One deadline covers every address tried, so a host with several unreachable addresses
        // still costs at most timing.connect in total.
        const auto deadline = Clock::now() + timing.connect;
        for (addrinfo* a = found; a && !session; a = a->ai_next) {
            // The socket is non-blocking from the start: ConnectBy needs this for its bounded
            // wait, and send and readLine turn EAGAIN into a poll against a deadline.
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                    a->ai_protocol);
            if (fd < 0)
                continue;
            if (ConnectBy(fd, a->ai_addr, a->ai_addrlen, deadline)) {
                // TCP_NODELAY sends each short command at once instead of holding it back for more
                // bytes; a failure to set it is ignored.
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                session = std::make_shared<RshSession>(fd, timing);
            } else {
                ::close(fd);
            }
        }
        ::freeaddrinfo(found);
        return session;
    }

    // Sends command and returns the reply that answers it: an ACK, or the words of a value.
    // A NAK, a timeout, a closed connection or a malformed reply throws.
    RshReply exchange(const std::string& call, const std::string& command) {
        // After a failed I/O step the stream may stop mid-line, so a broken session refuses every
        // command instead of reading a stale reply.
        if (m_broken)
            throw ControllerError(call + ": the connection to LinuxCNC was lost");
        send(call, command + "\n");
        // This deadline covers every reply line read for this command, not each line, so a run of
        // unrelated lines cannot stretch the wait.
        const auto deadline = Clock::now() + m_timing.reply;
        for (;;) {
            const std::string line = readLine(call, deadline);
            // ParseRshReply gets the command so it can tell this command's answer from an echo or
            // a blank line; unrelated lines are skipped and reading goes on.
            RshReply reply = ParseRshReply(command, line);
            switch (reply.kind) {
                case RshReply::Kind::Ack:
                case RshReply::Kind::Value:
                    return reply;
                case RshReply::Kind::Nak:
                    // A NAK throws without marking the session broken: the command was answered in
                    // full, so the next exchange can go ahead.
                    throw ControllerError(call + ": LinuxCNC refused '" + command + "'");
                case RshReply::Kind::Unrelated:
                    break;  // an echo or a blank line
            }
        }
    }

private:
    // Sets the broken flag before throwing, so exchange refuses every later call on this session.
    void fail(const std::string& call, const std::string& cause) {
        m_broken = true;
        throw ControllerError(call + ": " + cause);
    }

    // Loops because send may accept only part of bytes; MSG_NOSIGNAL makes a closed peer an error
    // return instead of a SIGPIPE.
    void send(const std::string& call, const std::string& bytes) {
        std::size_t sent = 0;
        // Sending has its own deadline of one reply length, separate from the one exchange starts
        // afterwards for reading.
        const auto deadline = Clock::now() + m_timing.reply;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                wait(call, POLLOUT, deadline);
            } else {
                fail(call, std::string("cannot send to LinuxCNC: ") + std::strerror(errno));
            }
        }
    }

    // Polls until the socket is ready or the deadline passes; after EINTR the remaining time is
    // computed again. Error and hang-up also count as ready, and the following send or recv then
    // reports them.
    void wait(const std::string& call, short events, Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Less than a whole millisecond left counts as timed out: 0.6 ms casts to 0.
            if (left.count() <= 0)
                fail(call, "LinuxCNC did not answer in time");
            pollfd p{m_fd, events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready > 0)
                return;
            if (ready < 0 && errno != EINTR)
                fail(call, std::string("cannot wait for LinuxCNC: ") + std::strerror(errno));
        }
    }

    std::string readLine(const std::string& call, Clock::time_point deadline) {
        for (;;) {
            // Buffered lines are returned before reading more, because one recv may bring several
            // lines, such as an echo together with its ACK.
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                // Trailing CRs are stripped so a CR LF line end compares like a bare LF.
                while (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (m_buffer.size() > kMaxReplyLine)
                fail(call, "LinuxCNC sent a reply that is too long");
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m_buffer.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                // A return of zero from recv means the peer closed its side.
                fail(call, "LinuxCNC closed the connection");
            } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                wait(call, POLLIN, deadline);
            } else {
                fail(call, std::string("cannot read from LinuxCNC: ") + std::strerror(errno));
            }
        }
    }

    int m_fd;
    LinuxCncTiming m_timing;
    std::string m_buffer;
    bool m_broken = false;
};

// A line or path with a line break or another control character could smuggle a second
// command into the protocol; it is refused before anything is sent.
void RefuseControlCharacters(const std::string& call, const std::string& text) {
    // Every byte below 0x20, including CR, LF and tab, and 0x7f throws; bytes from 0x80 up pass,
    // so UTF-8 text is allowed.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            throw ControllerError(call + ": refused text with a control character");
    }
}

class LinuxCncScript : public ControllerScript {
public:
    explicit LinuxCncScript(std::shared_ptr<RshSession> session) : m_session(std::move(session)) {}

    double ReadMachineReadout(std::int16_t number) override {
        const std::string call = "ReadMachineReadout(" + std::to_string(number) + ")";
        // For the probe readout only the estop state is asked for, so the call still fails when
        // the link does not answer, and 0.0 is always returned.
        if (number == kReadoutProbe) {
            m_session->exchange(call, "get estop");
            return 0.0;
        }
        // Numbers from kReadoutX to kReadoutZ select a word of the three-number position reply,
        // indexed by number - kReadoutX: one above kReadoutX gives index 1.
        if (number < kReadoutX || number > kReadoutZ)
            throw ControllerError(call + ": LinuxCNC has no such readout");
        const RshReply reply = m_session->exchange(call, "get rel_act_pos");
        std::vector<double> position;
        if (reply.kind != RshReply::Kind::Value || !ParseRshNumbers(reply.words, 3, position))
            throw ControllerError(call + ": malformed position reply from LinuxCNC");
        return position[static_cast<std::size_t>(number - kReadoutX)];
    }

    void RunGCodeLine(const std::string& line) override {
        // Control characters are checked first, since an LF inside the line would end the mdi
        // command and begin another.
        RefuseControlCharacters("RunGCodeLine", line);
        if (line.size() > kMaxGCodeLine)
            throw ControllerError("RunGCodeLine: refused a line longer than 255 characters");
        // MDI mode is set on every call, since a file hand-over leaves the controller in auto
        // mode.
        m_session->exchange("RunGCodeLine", "set mode mdi");
        m_session->exchange("RunGCodeLine", "set mdi " + line);
    }

    void HandOverProgramFile(const std::string& path) override {
        RefuseControlCharacters("HandOverProgramFile", path);
        // Auto mode comes first; the file is only opened here, not started.
        m_session->exchange("HandOverProgramFile", "set mode auto");
        m_session->exchange("HandOverProgramFile", "set open " + path);
    }

private:
    std::shared_ptr<RshSession> m_session;
};

class LinuxCncDocument : public ControllerDocument {
public:
    explicit LinuxCncDocument(std::shared_ptr<RshSession> session)
        : m_session(std::move(session)) {}
    // Each request makes a new script object, and all of them share one session, so one socket and
    // one broken flag.
    std::shared_ptr<ControllerScript> RequestScriptObject() override {
        return std::make_shared<LinuxCncScript>(m_session);
    }

private:
    std::shared_ptr<RshSession> m_session;
};

class LinuxCncController : public Controller {
public:
    LinuxCncController(std::string host, int port, LinuxCncTiming timing)
        : m_host(std::move(host)), m_port(port), m_timing(timing) {}

    // Returns null rather than throwing when connecting or any setup command fails; the session is
    // then destroyed and its socket closed.
    std::shared_ptr<ControllerDocument> Attach() override {
        std::shared_ptr<RshSession> session = RshSession::Connect(m_host, m_port, m_timing);
        if (!session)
            return nullptr;
        try {
            // In this order each command is answered by an ACK of its own: with verbose off
            // a successful "set" answers nothing, and while echo is on it comes back first.
            for (const char* command :
                 {"hello EMC holvane 1.0", "set verbose on", "set echo off", "set enable EMCTOO"}) {
                session->exchange("Attach", command);
            }
        } catch (const ControllerError&) {
            return nullptr;
        }
        return std::make_shared<LinuxCncDocument>(std::move(session));
    }

private:
    std::string m_host;
    int m_port;
    LinuxCncTiming m_timing;
};

}  // namespace

// Only stores host, port and timing; nothing connects until Attach.
std::shared_ptr<Controller> MakeLinuxCncController(std::string host, int port,
                                                   LinuxCncTiming timing) {
    return std::make_shared<LinuxCncController>(std::move(host), port, timing);
}

}  // namespace holvane
