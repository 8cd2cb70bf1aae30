// The serial port through the Win32 communications API, and TCP through Winsock.

// Winsock's headers go before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>

#include "base/windows_text.h"
#include "controller/serial_port.h"

namespace holvane {
namespace {

using Clock = std::chrono::steady_clock;

// Both the serial write timeout and the socket write loop use this two-second limit.
constexpr DWORD kWriteDeadlineMs = 2000;

// Turns a Win32 or Winsock error code into its system message. The trailing line break and full
// stop are trimmed so the text fits mid-sentence. When the system has no text, it falls back to
// "system error " followed by the code.
std::string SystemCause(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string cause = length && text ? Narrow(std::wstring(text, length)) : std::string();
    // The buffer that FormatMessageW allocated is released whether or not any text came from it.
    if (text)
        ::LocalFree(text);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == '.'))
        cause.pop_back();
    return cause.empty() ? "system error " + std::to_string(code) : cause;
}

class CommPort : public SerialPort {
public:
    CommPort(HANDLE handle, std::string name) : m_handle(handle), m_name(std::move(name)) {}
    ~CommPort() override { ::CloseHandle(m_handle); }
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    std::string read(std::chrono::milliseconds timeout) override {
        // Returns as soon as a byte is there, or after the timeout with none.
        const DWORD wait = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 1, 60000));
        // SetCommTimeouts runs only when the wait differs from the last one set. m_readWait starts
        // at 0, which the clamp never produces, so the first read always sets the timeouts.
        if (wait != m_readWait) {
            COMMTIMEOUTS timeouts{};
            // With both of these at MAXDWORD, ReadFile returns at once with any bytes already
            // buffered. Otherwise it returns with the first byte to arrive, or with none after
            // ReadTotalTimeoutConstant.
            timeouts.ReadIntervalTimeout = MAXDWORD;
            timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
            timeouts.ReadTotalTimeoutConstant = wait;
            // The write limit is set alongside, so WriteFile gives up after two seconds and
            // reports fewer bytes than asked.
            timeouts.WriteTotalTimeoutConstant = kWriteDeadlineMs;
            if (!::SetCommTimeouts(m_handle, &timeouts))
                fail("cannot wait for " + m_name + ": " + SystemCause(::GetLastError()));
            m_readWait = wait;
        }
        char chunk[4096];
        DWORD got = 0;
        if (!::ReadFile(m_handle, chunk, sizeof chunk, &got, nullptr))
            fail("cannot read " + m_name + ": " + SystemCause(::GetLastError()));
        // A timeout is not an error here: ReadFile succeeds with got at 0, which gives an empty
        // string.
        return std::string(chunk, got);
    }

    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD sent = 0;
            if (!::WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &sent,
                             nullptr))
                fail("cannot write to " + m_name + ": " + SystemCause(::GetLastError()));
            // A write that took no bytes means the write timeout passed; without this check the
            // loop would retry forever.
            if (sent == 0)
                fail(m_name + " takes no more bytes");
            bytes.remove_prefix(sent);
        }
    }

    const std::string& name() const override { return m_name; }

private:
    [[noreturn]] void fail(const std::string& cause) { throw SerialPortError(cause); }

    HANDLE m_handle;
    std::string m_name;
    // The read timeout last given to the device, in milliseconds; 0 means none has been set yet.
    DWORD m_readWait = 0;
};

// Winsock is started once for the process and left running.
bool StartWinsock() {
    // A function-local static runs WSAStartup once, even with concurrent first calls. A failure is
    // remembered and not retried.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

class SocketPort : public SerialPort {
public:
    SocketPort(SOCKET socket, std::string name) : m_socket(socket), m_name(std::move(name)) {}
    ~SocketPort() override { ::closesocket(m_socket); }
    SocketPort(const SocketPort&) = delete;
    SocketPort& operator=(const SocketPort&) = delete;

    std::string read(std::chrono::milliseconds timeout) override {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        // The millisecond timeout splits into seconds and microseconds: 1500 ms becomes 1 s and
        // 500000 µs.
        timeval wait{static_cast<long>(timeout.count() / 1000),
                     static_cast<long>((timeout.count() % 1000) * 1000)};
        const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR)
            fail("cannot wait for " + m_name + ": " + SystemCause(::WSAGetLastError()));
        if (ready == 0)
            return {};
        char chunk[4096];
        const int got = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (got == 0)
            fail(m_name + " closed the connection");
        if (got == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            // select can report readiness that recv then finds empty; that counts as an empty
            // read.
            if (code == WSAEWOULDBLOCK)
                return {};
            fail("cannot read " + m_name + ": " + SystemCause(code));
        }
        return std::string(chunk, static_cast<std::size_t>(got));
    }

    void write(std::string_view bytes) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteDeadlineMs);
        while (!bytes.empty()) {
            const int sent = ::send(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK)
                fail("cannot write to " + m_name + ": " + SystemCause(code));
            // The deadline is checked only after a send that would block, so a write that keeps
            // making progress is not cut off by it.
            if (Clock::now() >= deadline)
                fail(m_name + " takes no more bytes");
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(m_socket, &writable);
            // Each stall waits at most 100 ms for room before the send is retried.
            timeval wait{0, 100000};
            ::select(0, nullptr, &writable, nullptr, &wait);
        }
    }

    const std::string& name() const override { return m_name; }

private:
    [[noreturn]] void fail(const std::string& cause) { throw SerialPortError(cause); }

    SOCKET m_socket;
    std::string m_name;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& device, int baud,
                                           std::string& error) {
    // COM10 and above only open by their device path.
    const std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
    // Share mode 0 opens the port exclusively. Without FILE_FLAG_OVERLAPPED, reads and writes
    // block within their COMMTIMEOUTS.
    const HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "cannot open " + device + ": " + SystemCause(::GetLastError());
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        error = "cannot open " + device + ": it is not a serial port (" +
                SystemCause(::GetLastError()) + ")";
        ::CloseHandle(handle);
        return nullptr;
    }
    // The baud is written as given, with no fixed list of rates; a rate the driver rejects makes
    // SetCommState fail.
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // With fAbortOnError off, a line error does not stop every later read and write until it is
    // cleared.
    dcb.fAbortOnError = FALSE;
    // DTR on resets an Arduino as the port opens, as on Linux.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(handle, &dcb)) {
        error = "cannot set up " + device + ": " + SystemCause(::GetLastError());
        ::CloseHandle(handle);
        return nullptr;
    }
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return std::make_unique<CommPort>(handle, device);
}

std::unique_ptr<SerialPort> ConnectTcpPort(const std::string& host, int port,
                                           std::chrono::milliseconds timeout, std::string& error) {
    const std::string name = host + ":" + std::to_string(port);
    if (!StartWinsock()) {
        error = "cannot start Winsock";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        error = "cannot find " + host;
        return nullptr;
    }
    std::unique_ptr<SerialPort> link;
    for (addrinfo* a = found; a && !link; a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        bool connected = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
        if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait{static_cast<long>(timeout.count() / 1000),
                         static_cast<long>((timeout.count() % 1000) * 1000)};
            // The attempt counts as connected only when select reports the socket writable. A
            // failed attempt shows in the failed set instead, and a timeout returns 0.
            connected =
                ::select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(s, &writable);
        }
        if (connected) {
            const BOOL one = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                         sizeof one);
            link = std::make_unique<SocketPort>(s, name);
        } else {
            ::closesocket(s);
        }
    }
    ::freeaddrinfo(found);
    if (!link)
        error = "nothing answers at " + name;
    return link;
}

}  // namespace holvane
