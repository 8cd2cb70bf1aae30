/*
 * Carries the serial-port interface over POSIX file descriptors. OpenSerialPort sets a tty to raw
 * 8N1 at a supported baud rate, and ConnectTcpPort tries each resolved address until one connects.
 * Both hand the non-blocking descriptor to DescriptorPort, which owns and closes it. Reads wait
 * with poll and take at most 4096 bytes at a time. Writes loop over partial sends and poll for
 * room until a two-second deadline; every lasting failure becomes SerialPortError.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "controller/posix_connect.h"
#include "controller/serial_port.h"

namespace holvane {
namespace {

using Clock = std::chrono::steady_clock;

// How long a write may wait for the link to take its bytes.
constexpr std::chrono::milliseconds kWriteDeadline{2000};

std::string SystemCause() {
    return std::strerror(errno);
}

// A file descriptor read and written without blocking, waited on with poll.
class DescriptorPort : public SerialPort {
public:
    DescriptorPort(int fd, std::string name, bool socket)
        : m_fd(fd), m_name(std::move(name)), m_socket(socket) {}
    ~DescriptorPort() override { ::close(m_fd); }
    DescriptorPort(const DescriptorPort&) = delete;
    DescriptorPort& operator=(const DescriptorPort&) = delete;

    std::string read(std::chrono::milliseconds timeout) override {
        pollfd p{m_fd, POLLIN, 0};
        // A negative timeout becomes 0, so poll only checks without waiting. An interrupted wait
        // (EINTR) counts as no data rather than as a failure.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
        if (ready < 0 && errno != EINTR)
            fail("cannot wait for " + m_name + ": " + SystemCause());
        if (ready <= 0)
            return {};
        char chunk[4096];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0)
            return std::string(chunk, static_cast<std::size_t>(got));
        // Readiness can still leave nothing to read (EAGAIN), or the read can be interrupted; both
        // come back as an empty read, like a timeout.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return {};
        // A zero-byte read after poll reported readiness means end of file: the peer closed the
        // socket or the device went away.
        if (got == 0)
            fail(m_socket ? m_name + " closed the connection" : m_name + " was closed");
        fail("cannot read " + m_name + ": " + SystemCause());
    }

    void write(std::string_view bytes) override {
        const auto deadline = Clock::now() + kWriteDeadline;
        while (!bytes.empty()) {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so the failure arrives as an
            // error return and becomes SerialPortError.
            const ssize_t sent = m_socket ? ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                          : ::write(m_fd, bytes.data(), bytes.size());
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
                fail("cannot write to " + m_name + ": " + SystemCause());
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The deadline is set once for the whole write and checked only after a stall, so a
            // stall that comes more than two seconds after the write began fails at once.
            if (left.count() <= 0)
                fail(m_name + " takes no more bytes");
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            if (p.revents & (POLLHUP | POLLERR))
                fail(m_name + " was closed");
        }
    }

    const std::string& name() const override { return m_name; }

private:
    [[noreturn]] void fail(const std::string& cause) { throw SerialPortError(cause); }

    int m_fd;
    std::string m_name;
    bool m_socket;
};

// Maps the supported baud numbers to termios speed constants; any other rate, such as 14400, is
// refused before the device is opened.
bool Speed(int baud, speed_t& speed) {
    switch (baud) {
        case 9600:
            speed = B9600;
            return true;
        case 19200:
            speed = B19200;
            return true;
        case 38400:
            speed = B38400;
            return true;
        case 57600:
            speed = B57600;
            return true;
        case 115200:
            speed = B115200;
            return true;
        case 230400:
            speed = B230400;
            return true;
        default:
            return false;
    }
}

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& device, int baud,
                                           std::string& error) {
    speed_t speed = B0;
    if (!Speed(baud, speed)) {
        error = "cannot open " + device + ": " + std::to_string(baud) + " baud is not supported";
        return nullptr;
    }
    // O_NONBLOCK keeps open from waiting on modem-control lines and makes later reads return at
    // once. O_NOCTTY keeps the port from becoming the process's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + device + ": " + SystemCause();
        return nullptr;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        error = "cannot open " + device + ": it is not a serial port (" + SystemCause() + ")";
        ::close(fd);
        return nullptr;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // With VMIN and VTIME both 0, a read returns whatever has arrived, possibly nothing; the
    // waiting is left to poll.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = "cannot set up " + device + ": " + SystemCause();
        ::close(fd);
        return nullptr;
    }
    // No other program may open the port while we stream to it.
    ::ioctl(fd, TIOCEXCL);
    ::tcflush(fd, TCIOFLUSH);
    return std::make_unique<DescriptorPort>(fd, device, false);
}

std::unique_ptr<SerialPort> ConnectTcpPort(const std::string& host, int port,
                                           std::chrono::milliseconds timeout, std::string& error) {
    const std::string name = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        error = "cannot find " + host;
        return nullptr;
    }
    // The same deadline is handed to each connection attempt, rather than a fresh timeout per
    // address.
    const auto deadline = Clock::now() + timeout;
    std::unique_ptr<SerialPort> link;
    // Stops at the first address that connects; each descriptor that fails is closed before the
    // next address is tried.
    for (addrinfo* a = found; a && !link; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (ConnectBy(fd, a->ai_addr, a->ai_addrlen, deadline)) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            link = std::make_unique<DescriptorPort>(fd, name, true);
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (!link)
        error = "nothing answers at " + name;
    return link;
}

}  // namespace holvane
