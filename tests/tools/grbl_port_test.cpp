#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/grbl_sim_process.h"

// holvane-sim --grbl as a process, reached over its TCP port. Every wait has a deadline.

namespace holvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// A figure in kB from /proc/<pid>/status ("VmRSS", "VmHWM"); -1 when there is none.
long StatusKilobytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// A connection to 127.0.0.1:port; -1 when refused.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all of bytes, waiting while the simulator takes none; false once it took none for
// 20 seconds or went away.
bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, 20000) != 1)
            return false;
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return true;
}

// What arrives on fd until it holds every one of texts, or 20 seconds have passed.
std::string ReceiveUntil(int fd, const std::vector<std::string>& texts) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    auto done = [&] {
        for (const std::string& text : texts) {
            if (got.find(text) == std::string::npos)
                return false;
        }
        return true;
    };
    while (!done() && Clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        char chunk[4096];
        if (::poll(&readable, 1, 100) != 1)
            continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(GrblSimPort, ALineThatNeverEndsKeepsItsMemoryBoundedAndGrblStillAnswers) {
    // AddressSanitizer holds freed memory back (256 MB by default) before reusing it; a small
    // hold keeps the figures the simulator's own. Other builds ignore the option.
    const char* asan = ::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS",
             ((asan ? std::string(asan) + ":" : std::string()) + "quarantine_size_mb=1").c_str(),
             1);
    // Bytes cross at once, so the simulator takes them as fast as it can.
    test::GrblSimProcess sim({"--port", "0", "--boot-seconds", "0.1", "--baud", "0", "--quiet"});
    ASSERT_THAT(sim.device(), StartsWith("127.0.0.1:"));
    const int fd = Connect(std::stoi(sim.device().substr(sim.device().find(':') + 1)));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sim.waitFor("POWER ON", std::chrono::seconds(10)));
    const long before = StatusKilobytes(sim.pid(), "VmHWM");
    ASSERT_GT(before, 0);

    // 24 MiB of one line, written as fast as the simulator takes them.
    const std::string chunk(1 << 16, 'x');
    for (int n = 0; n < 384; ++n)
        ASSERT_TRUE(SendAll(fd, chunk)) << "after " << n << " chunks";
    // The line ends: grbl answers it with error:11, too long, and the status request with its
    // report.
    ASSERT_TRUE(SendAll(fd, "\n?"));
    const std::string got = ReceiveUntil(fd, {"error:11\r\n", ">\r\n"});
    EXPECT_THAT(got, HasSubstr("error:11\r\n"));
    EXPECT_THAT(got, HasSubstr("<Idle|"));

    const long peak = StatusKilobytes(sim.pid(), "VmHWM");
    EXPECT_LT(peak - before, 16 * 1024) << "peak " << peak << " kB, " << before << " kB before";
    ::close(fd);
}

}  // namespace
}  // namespace holvane
