#pragma once

#include <array>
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

}  // namespace holvane::sim
