#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace holvane::sim {

// The simulated machine: a position and a record of what it was sent.
struct SimMachine {
    std::array<double, 3> position{};                   // X, Y, Z in the active work coordinates
    std::function<void(const std::string&)> onLine;     // each MDI line received
    std::function<void(const std::string&)> onProgram;  // each program file opened
    std::function<void()> onMoved;                      // the position changed

    // Moves by the X, Y and Z words of a "G0"/"G1" line (absolute); other lines only count.
    // A line with an X, Y or Z word that is not a finite number within kFarthest of zero
    // ("X1e999", "Ynan", "Z") is refused: false, and nothing happens. Comments, in
    // parentheses or after ";", are skipped.
    bool runLine(const std::string& line);

    // How far from zero an axis word may take the machine.
    static constexpr double kFarthest = 1e6;
};

// One client connection speaking the subset of LinuxCNC's remote shell the system uses:
// hello, set echo/verbose/enable/mode/mdi/open, get rel_act_pos/abs_act_pos/estop/machine/
// mode/program_status. Replies are byte for byte as linuxcncrsh sends them.
class SimSession {
public:
    explicit SimSession(SimMachine& machine) : m_machine(machine) {}

    // The bytes to send back for one received line (without its line end).
    std::string handle(const std::string& line);
    // True once the client asked to end the session.
    bool closing() const { return m_closing; }

private:
    std::string handleSet(const std::string& name, const std::string& rest,
                          const std::string& line);
    std::string handleGet(const std::string& name);

    SimMachine& m_machine;
    bool m_greeted = false;
    bool m_enabled = false;
    bool m_echo = true;
    bool m_verbose = false;
    std::string m_mode = "MANUAL";
    bool m_closing = false;
};

// One client's bytes cut into lines, each answered by its session, a bounded amount at a time:
// a client that floods (megabytes of empty lines, a line that never ends) can neither hold up
// the other clients nor make the simulator keep more than a few kilobytes of its bytes.
class SimConnection {
public:
    static constexpr std::size_t kLongestLine = 4096;    // a longer line drops its client
    static constexpr std::size_t kReadSize = 4096;       // bytes taken from the client at a time
    static constexpr int kLinesPerTurn = 64;             // lines answered in one turn, at most
    static constexpr std::size_t kBytesPerTurn = 16384;  // bytes handled in one turn

    // What the caller is to do after a turn.
    enum class Next {
        Wait,   // every line received is answered: serve again when more bytes come
        Again,  // the turn is used up: serve again after the other clients had theirs
        Drop,   // a line grew past kLongestLine: drop the client
        Close,  // the client ended the session
    };
    // Takes up to most bytes of the client's into into; returns how many, 0 when none wait.
    using Read = std::function<std::size_t(char* into, std::size_t most)>;
    // Sends bytes to the client.
    using Write = std::function<void(const std::string& bytes)>;

    explicit SimConnection(SimMachine& machine) : m_session(machine) {}

    // One turn: answers at most kLinesPerTurn lines and handles at most kBytesPerTurn bytes
    // (empty lines and line ends included) plus one line.
    Next serve(const Read& read, const Write& write);
    // Bytes received and not yet handled: never more than kLongestLine + kReadSize.
    std::size_t pending() const { return m_buffer.size() - m_start; }

private:
    SimSession m_session;
    std::string m_buffer;     // received bytes; those before m_start are handled
    std::size_t m_start = 0;  // where the bytes not yet handled begin
};

}  // namespace holvane::sim
