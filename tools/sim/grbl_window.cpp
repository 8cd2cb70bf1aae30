/*
 * Runs holvane-sim's grbl mode. It builds a GrblPort and routes the machine's line and event
 * callbacks to standard output and, with a window, into a shared Shown buffer. Headless, serve
 * runs on the calling thread with standard input watched, until a "quit" line returns 0. With a
 * window, a second thread serves and copies the state and position into Shown under its mutex, and
 * the window reads Shown every 100 ms. Once the window's event loop ends, the thread is stopped
 * and joined before RunGrbl returns.
 */
#include "tools/sim/grbl_window.h"

#include <unistd.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/number_text.h"
#include "tools/sim/grbl_port.h"

namespace holvane::sim {
namespace {

// endl flushes every line, so a program reading the output through a pipe sees each line at once.
void Print(const std::string& line) {
    std::cout << line << std::endl;
}

// What the window shows, as the serving thread last left it.
struct Shown {
    // Guards the three fields below: the serving thread writes them, and the window's thread reads
    // them and empties lines.
    std::mutex mutex;
    std::string state;
    Axes position{};
    std::vector<std::string> lines;  // received since the window last looked
};

// Reads standard input: true once a "quit" line came. Closed input is no longer watched.
bool ReadQuit(std::string& pending, bool& inputOpen) {
    // Called only after serve reported standard input ready, so this single read does not wait.
    char chunk[256];
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    // At end of input or on error, inputOpen becomes false; the caller then watches nothing
    // instead of descriptor 0.
    if (got <= 0) {
        inputOpen = false;  // keep serving
        return false;
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    // Handles only complete lines and keeps a partial tail for the next read, e.g. "qu" and then
    // "it\n" make "quit". Blanks are trimmed, so " quit " counts too.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line(TrimBlanks(std::string_view(pending).substr(0, end)));
        pending.erase(0, end + 1);
        if (line == "quit")
            return true;
        if (!line.empty())
            Print("ERROR unknown command: " + line);
    }
    return false;
}

class GrblWindow : public QWidget {
public:
    explicit GrblWindow(Shown& shown) : m_shown(shown) {
        setWindowTitle(QStringLiteral("Holvane grbl simulator"));
        auto* grid = new QGridLayout(this);
        m_state = new QLabel(this);
        grid->addWidget(m_state, 0, 0, 1, 2);
        const char* axes[] = {"X", "Y", "Z"};
        for (int axis = 0; axis < 3; ++axis) {
            grid->addWidget(new QLabel(QString::fromLatin1(axes[axis]), this), axis + 1, 0);
            m_axes[axis] = new QLabel(this);
            m_axes[axis]->setMinimumWidth(90);
            grid->addWidget(m_axes[axis], axis + 1, 1);
        }
        m_received = new QListWidget(this);
        grid->addWidget(m_received, 4, 0, 1, 2);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { refresh(); });
        timer->start(100);
    }

private:
    void refresh() {
        // Holding the lock for the whole update means state, position and lines all come from the
        // same moment of the serving thread.
        std::lock_guard lock(m_shown.mutex);
        m_state->setText(QString::fromStdString("State: " + m_shown.state));
        for (int axis = 0; axis < 3; ++axis)
            m_axes[axis]->setText(QString::fromStdString(FormatFixed(m_shown.position[axis], 3)));
        for (const std::string& line : m_shown.lines)
            m_received->addItem(QString::fromStdString(line));
        if (!m_shown.lines.empty())
            m_received->scrollToBottom();
        // Cleared after copying, so each line is added to the list only once.
        m_shown.lines.clear();
        // A long stream keeps only its last lines on show.
        while (m_received->count() > 2000)
            delete m_received->takeItem(0);
    }

    Shown& m_shown;
    QLabel* m_state = nullptr;
    QLabel* m_axes[3] = {};
    QListWidget* m_received = nullptr;
};

}  // namespace

int RunGrbl(int& argc, char** argv, const GrblOptions& options, int tcpPort, bool headless,
            bool quiet) {
    GrblPort port({options, tcpPort});
    Shown shown;
    // These callbacks run on whichever thread calls serve. They take shown's lock only in window
    // mode, because headless has no second thread.
    port.machine().onLine = [&](const std::string& line) {
        if (!quiet)
            Print("LINE " + line);
        if (!headless) {
            std::lock_guard lock(shown.mutex);
            shown.lines.push_back(line);
        }
    };
    port.machine().onEvent = [&](const std::string& text) {
        Print(text);
        if (!headless) {
            std::lock_guard lock(shown.mutex);
            shown.lines.push_back("* " + text);
        }
    };
    std::string error;
    if (!port.open(error)) {
        std::cerr << "holvane-sim: " << error << "\n";
        return 1;
    }
    Print(tcpPort < 0 ? "holvane-sim grbl on " + port.name()
                      : "holvane-sim grbl listening on " + port.name());
    if (headless) {
        std::string pending;
        bool inputOpen = true;
        for (;;) {
            // Only a "quit" line leaves this loop. After standard input closes, serving goes on
            // with nothing watched.
            const bool ready = port.serve(std::chrono::milliseconds(50), inputOpen ? 0 : -1);
            if (ready && ReadQuit(pending, inputOpen))
                return 0;
        }
    }
    QApplication application(argc, argv);
    std::atomic<bool> stop{false};
    std::thread serving([&] {
        // serve waits at most 50 ms, so a set stop flag is noticed within about one turn.
        while (!stop) {
            port.serve(std::chrono::milliseconds(50));
            std::lock_guard lock(shown.mutex);
            shown.state = port.machine().stateName();
            shown.position = port.machine().machinePosition();
        }
    });
    GrblWindow window(shown);
    window.show();
    const int status = application.exec();
    // The thread uses port and shown, so it is joined before either is destroyed.
    stop = true;
    serving.join();
    return status;
}

}  // namespace holvane::sim
