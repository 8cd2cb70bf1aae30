#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// holvane-sim --grbl --headless on a pseudo-terminal of its own, for tests and benchmarks. What
// it prints is collected on a thread so that it never waits for its reader.
namespace holvane::test {

class GrblSimProcess {
public:
    explicit GrblSimProcess(std::vector<std::string> options = {}) : m_options(std::move(options)) {
        start();
    }
    ~GrblSimProcess() { stop(); }
    GrblSimProcess(const GrblSimProcess&) = delete;
    GrblSimProcess& operator=(const GrblSimProcess&) = delete;

    // The pseudo-terminal grbl answers on, or "127.0.0.1:PORT" with --port; empty when the
    // simulator did not start.
    const std::string& device() const { return m_device; }
    // The simulator's process, -1 once stopped.
    pid_t pid() const { return m_pid; }

    // True once the simulator printed a line holding text, within timeout.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&] { return m_output.find(text) != std::string::npos; });
    }
    std::string output() {
        std::lock_guard lock(m_mutex);
        return m_output;
    }

    // Kills the simulator: its pseudo-terminal goes away.
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
        for (int* fd : {&m_input, &m_fromSim}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

private:
    void start() {
        int toSim[2];
        int fromSim[2];
        if (::pipe2(toSim, O_CLOEXEC) != 0 || ::pipe2(fromSim, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args = {"holvane-sim", "--grbl", "--headless"};
        args.insert(args.end(), m_options.begin(), m_options.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toSim[0], 0);
            ::dup2(fromSim[1], 1);
            ::execv(HOLVANE_SIM_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(toSim[0]);
        ::close(fromSim[1]);
        m_input = toSim[1];
        m_fromSim = fromSim[0];
        m_reader = std::thread([this] { read(); });
        // "holvane-sim grbl on /dev/pts/3" or "holvane-sim grbl listening on 127.0.0.1:PORT"
        if (waitFor("\n", std::chrono::seconds(10))) {
            const std::string first = output().substr(0, output().find('\n'));
            const std::size_t on = first.find(" on ");
            if (first.rfind("holvane-sim grbl ", 0) == 0 && on != std::string::npos)
                m_device = first.substr(on + 4);
        }
    }

    void read() {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(m_fromSim, chunk, sizeof chunk);
            if (got <= 0)
                return;
            std::lock_guard lock(m_mutex);
            m_output.append(chunk, static_cast<std::size_t>(got));
            m_changed.notify_all();
        }
    }

    std::vector<std::string> m_options;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_fromSim = -1;
    std::string m_device;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    std::thread m_reader;
};

}  // namespace holvane::test
