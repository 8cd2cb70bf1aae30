// holvane-sim: a small stand-in for a CNC controller, for demonstrations and tests. It speaks
// the part of LinuxCNC's remote shell that Holvane Drilling uses, on loopback only, keeps an
// X, Y, Z position that MDI moves change, and prints every G-code line and program file it
// receives. With a display it shows the position with jog buttons; with --headless it reads
// "pos X Y Z" and "quit" from standard input instead. With --grbl it plays grbl 1.1h on a
// pseudo-terminal (or a loopback TCP port) instead.

#ifndef _WIN32
#include <unistd.h>
#endif
#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/number_text.h"
#ifndef _WIN32
#include "tools/sim/grbl_window.h"
#else
#include "tools/sim/grbl_machine.h"  // its options are read, and refused, on Windows too
#endif
#include "tools/sim/sim_protocol.h"
#include "tools/sim/sim_server.h"

namespace {

using holvane::sim::SimMachine;
using holvane::sim::SimServer;

// endl flushes each line, so a test reading through a pipe sees it at once.
void Print(const std::string& line) {
    std::cout << line << std::endl;
}

// The three axes, each given to FormatFixed with 3 and joined by single spaces; POS lines are
// built from it.
std::string PositionText(const SimMachine& machine) {
    return holvane::FormatFixed(machine.position[0], 3) + " " +
           holvane::FormatFixed(machine.position[1], 3) + " " +
           holvane::FormatFixed(machine.position[2], 3);
}

// The window: the position, jog buttons and the lines received.
class SimWindow : public QWidget {
public:
    explicit SimWindow(SimMachine& machine) : m_machine(machine) {
        setWindowTitle(QStringLiteral("Holvane machine simulator"));
        auto* grid = new QGridLayout(this);
        const char* axes[] = {"X", "Y", "Z"};
        for (int axis = 0; axis < 3; ++axis) {
            grid->addWidget(new QLabel(QString::fromLatin1(axes[axis]), this), axis, 0);
            m_labels[axis] = new QLabel(this);
            m_labels[axis]->setMinimumWidth(90);
            grid->addWidget(m_labels[axis], axis, 1);
            int column = 2;
            // Six jog steps per axis. Positive steps get a leading "+", and negative ones already
            // carry their sign from FormatGeneral.
            for (const double step : {-10.0, -1.0, -0.1, 0.1, 1.0, 10.0}) {
                auto* jog = new QPushButton(
                    QString::fromStdString((step > 0 ? "+" : "") + holvane::FormatGeneral(step, 6)),
                    this);
                jog->setAutoDefault(false);
                // A jog changes the position directly and only refreshes the labels. It does not
                // call onMoved, so no POS line is printed.
                connect(jog, &QPushButton::clicked, this, [this, axis, step] {
                    m_machine.position[axis] += step;
                    refresh();
                });
                grid->addWidget(jog, axis, column++);
            }
        }
        m_received = new QListWidget(this);
        // The list fills row 3 across all 8 columns: the axis name, its value and the six buttons.
        grid->addWidget(m_received, 3, 0, 1, 8);
        refresh();
    }

    void received(const std::string& text) {
        m_received->addItem(QString::fromStdString(text));
        m_received->scrollToBottom();
    }

    void refresh() {
        for (int axis = 0; axis < 3; ++axis)
            m_labels[axis]->setText(
                QString::fromStdString(holvane::FormatFixed(m_machine.position[axis], 3)));
    }

private:
    SimMachine& m_machine;
    QLabel* m_labels[3] = {};
    QListWidget* m_received = nullptr;
};

#ifndef _WIN32
// Reads "pos X Y Z" and "quit" lines from standard input.
void ReadCommand(SimMachine& machine, const std::string& line) {
    // Blanks around the line are trimmed first, so " quit " also ends the application.
    std::string_view rest = holvane::TrimBlanks(line);
    if (rest == "quit") {
        QCoreApplication::quit();
        return;
    }
    // The three numbers are parsed in order, each consuming the characters ParseLeadingDecimal
    // reports. A count of 0 prints the error, and since the position is assigned only after all
    // three succeed, a bad line leaves it unchanged. Text after the third number is ignored.
    if (rest.substr(0, 4) == "pos ") {
        rest.remove_prefix(4);
        double values[3];
        for (double& value : values) {
            const std::size_t used = holvane::ParseLeadingDecimal(rest, value);
            if (used == 0) {
                Print("ERROR expected: pos X Y Z");
                return;
            }
            rest.remove_prefix(used);
        }
        // The POS reply is printed here, not through onMoved.
        machine.position = {values[0], values[1], values[2]};
        Print("POS " + PositionText(machine));
        return;
    }
    if (!rest.empty())
        Print("ERROR unknown command: " + std::string(rest));
}
#endif

int Usage() {
    std::cerr << "usage: holvane-sim [--headless] [--port N]\n"
                 "       holvane-sim --grbl [--headless] [--port N] [--baud N] [--time-scale X]\n"
                 "                   [--boot-seconds S] [--line-seconds S] [--quiet]\n"
                 "  --port N     listen on 127.0.0.1:N (default 5007; 0 picks a free port)\n"
                 "  --headless   no window; read 'pos X Y Z' and 'quit' from standard input\n"
                 "  --grbl       play grbl 1.1h on a new pseudo-terminal, or with --port on\n"
                 "               127.0.0.1:N; the port's name is printed first\n"
                 "  --baud N     the simulated serial line's speed (default 115200; 0: none)\n"
                 "  --time-scale X  moves and dwells run X times faster (default 1)\n"
                 "  --boot-seconds S  from opening the port to grbl's banner (default 1)\n"
                 "  --line-seconds S  grbl's time to parse one line (default 0.0008)\n"
                 "  --quiet      print no line grbl receives, only what happens to it\n";
    // Exit status 2 marks a usage error, unlike the 1 for a port that cannot be listened on.
    return 2;
}

// A number option's value: finite and within [low, high].
bool NumberArgument(const char* text, double low, double high, double& value) {
    const std::string s = text;
    // The whole argument must be a number, so "10x" is refused. Both bounds are inclusive.
    return holvane::ParseLeadingDecimal(s, value) == s.size() && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // A client that hangs up while answers are on their way must not end the machine.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    bool headless = false;
    int port = 5007;
    bool portGiven = false;
    bool grbl = false;
    bool quiet = false;
    holvane::sim::GrblOptions grblOptions;
    // An option that needs a value but comes last has no following argument, so it falls through
    // to Usage.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--grbl") {
            grbl = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--baud" && i + 1 < argc) {
            if (!NumberArgument(argv[++i], 0, 1e7, grblOptions.baud))
                return Usage();
        } else if (arg == "--time-scale" && i + 1 < argc) {
            // The lower bound 0.001 keeps the time scale above zero, unlike baud, where 0 is
            // allowed.
            if (!NumberArgument(argv[++i], 0.001, 1e6, grblOptions.timeScale))
                return Usage();
        } else if (arg == "--line-seconds" && i + 1 < argc) {
            if (!NumberArgument(argv[++i], 0, 1, grblOptions.lineSeconds))
                return Usage();
        } else if (arg == "--boot-seconds" && i + 1 < argc) {
            if (!NumberArgument(argv[++i], 0, 60, grblOptions.bootSeconds))
                return Usage();
        } else if (arg == "--port" && i + 1 < argc) {
            // portGiven decides grbl's transport: TCP only when --port was given, otherwise the
            // pseudo-terminal. The default 5007 serves only the remote-shell server below.
            portGiven = true;
            double value = -1;
            const std::string text = argv[++i];
            // Only whole numbers from 0 to 65535 pass; "5007.5" fails the integer comparison.
            if (holvane::ParseLeadingDecimal(text, value) != text.size() || value < 0 ||
                value > 65535 || value != static_cast<int>(value))
                return Usage();
            port = static_cast<int>(value);
        } else {
            return Usage();
        }
    }

    // grbl mode takes over the whole run, so none of the application set up below is created.
    if (grbl) {
#ifdef _WIN32
        (void)quiet;
        (void)portGiven;
        std::cerr << "holvane-sim: --grbl needs a pseudo-terminal, which Windows does not have\n";
        return 2;
#else
        return holvane::sim::RunGrbl(argc, argv, grblOptions, portGiven ? port : -1, headless,
                                     quiet);
#endif
    }

    // The headless run needs no display, so only the window mode builds a QApplication. Both are
    // held through their QCoreApplication base.
    std::unique_ptr<QCoreApplication> application;
    if (headless) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        application = std::make_unique<QApplication>(argc, argv);
    }

    SimMachine machine;
    std::unique_ptr<SimWindow> window;
    if (!headless)
        window = std::make_unique<SimWindow>(machine);
    // The callbacks check window on every call, so headless they only print.
    machine.onLine = [&window](const std::string& line) {
        Print("MDI " + line);
        if (window)
            window->received("MDI " + line);
    };
    machine.onProgram = [&window](const std::string& path) {
        Print("PROGRAM " + path);
        if (window)
            window->received("PROGRAM " + path);
    };
    machine.onMoved = [&machine, &window] {
        Print("POS " + PositionText(machine));
        if (window)
            window->refresh();
    };

    SimServer server(machine);
    // Listening on a port already in use fails here with exit status 1.
    if (!server.listen(static_cast<quint16>(port))) {
        std::cerr << "holvane-sim: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // server.port() gives the port actually bound, which matters when --port 0 let the system
    // choose it.
    Print("holvane-sim listening on 127.0.0.1:" + std::to_string(server.port()));

    std::unique_ptr<QSocketNotifier> input;
    std::string pending;
#ifdef _WIN32
    if (headless) {
        std::cerr << "holvane-sim: --headless reads standard input on Linux only\n";
    } else {
        window->show();
    }
#else
    if (headless) {
        // A notifier on descriptor 0 lets Qt's event loop read standard input without a second
        // thread.
        input = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, [&] {
            char chunk[1024];
            const ssize_t got = ::read(0, chunk, sizeof chunk);
            if (got <= 0) {
                // The notifier is disabled so a closed input does not fire again and again.
                // Serving continues until the process is ended.
                input->setEnabled(false);  // standard input closed: keep serving
                return;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
            // Only complete lines are passed on; a partial one stays in pending until its newline
            // arrives.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                ReadCommand(machine, line);
            }
        });
    } else {
        window->show();
    }
#endif
    // QCoreApplication::quit, called for a "quit" command, ends this loop, and its status becomes
    // the exit status.
    return application->exec();
}
