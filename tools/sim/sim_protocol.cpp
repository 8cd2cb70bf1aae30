/*
 * Simulates a LinuxCNC remote shell for local clients. SimConnection::serve cuts a client's bytes
 * into lines at CR or LF and passes each line to SimSession::handle, which answers hello, quit,
 * set and get. Set mdi hands the G-code text to SimMachine::runLine, which updates the position
 * and fires the machine's callbacks. A session must be greeted before set is accepted, and enabled
 * before mode, mdi or open; get is answered at any time.
 */
#include "tools/sim/sim_protocol.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/number_text.h"

namespace holvane::sim {
namespace {

// linuxcncrsh ends "get" replies with CR LF and "set" replies with LF CR.
std::string GetReply(const std::string& text) {
    return text + "\r\n";
}
std::string SetReply(const std::string& text) {
    return text + "\n\r";
}

}  // namespace

bool SimMachine::runLine(const std::string& line) {
    const std::string upper = ToUpperAscii(line);
    std::size_t pos = 0;
    bool motion = false;
    // Starts from the current position, so axes the line leaves out keep their values: "G1 X5
    // (note) Y2" at (0, 0, 0) sets X to 5, skips the comment, sets Y to 2, keeps Z at 0 and moves
    // to (5, 2, 0).
    std::array<double, 3> target = position;
    while (pos < upper.size()) {
        const char letter = upper[pos++];
        if (letter == ';')
            break;
        if (letter == '(') {
            const std::size_t close = upper.find(')', pos);
            pos = close == std::string::npos ? upper.size() : close + 1;
            continue;
        }
        double value = 0.0;
        const std::size_t used = ParseLeadingDecimal(std::string_view(upper).substr(pos), value);
        pos += used;
        const int axis = letter == 'X' ? 0 : letter == 'Y' ? 1 : letter == 'Z' ? 2 : -1;
        if (axis >= 0) {
            // Axis words are checked before the used == 0 skip below, so a bare or out-of-range
            // axis word refuses the whole line before any callback runs.
            if (used == 0 || !std::isfinite(value) || std::fabs(value) > kFarthest)
                return false;
            target[axis] = value;
        }
        if (used == 0)
            continue;
        // Only G0 and G1 make the line a move; other G codes and words are read and ignored.
        if (letter == 'G' && (value == 0.0 || value == 1.0))
            motion = true;
    }
    // Every accepted line is reported, moving or not; a refused line has already returned.
    if (onLine)
        onLine(line);
    // A move to where the machine already is does not fire onMoved.
    if (motion && target != position) {
        position = target;
        if (onMoved)
            onMoved();
    }
    return true;
}

std::string SimSession::handle(const std::string& line) {
    const std::vector<std::string> words = SplitWords(line);
    // Only a greeted session is echoed.
    std::string reply = m_echo && m_greeted ? line + "\n" : std::string();
    if (words.empty())
        return reply;
    const std::string verb = ToUpperAscii(words[0]);
    if (verb == "HELLO") {  // never echoed
        // Needs at least four words with EMC as the second, matched case-sensitively; a failed
        // HELLO after a good one clears the greeting.
        m_greeted = words.size() >= 4 && words[1] == "EMC";
        return GetReply(m_greeted ? "HELLO ACK EMCNETSVR 1.1" : "HELLO NAK");
    }
    if (verb == "QUIT" || verb == "SHUTDOWN") {
        m_closing = true;
        return std::string();
    }
    if (verb == "SET") {
        if (!m_greeted)
            return GetReply("SET NAK");
        const std::string name = words.size() > 1 ? ToUpperAscii(words[1]) : std::string();
        const std::size_t restAt = line.find(words.size() > 1 ? words[1] : words[0]) +
                                   (words.size() > 1 ? words[1].size() : words[0].size());
        // Keeps the original case of the text after the name, with leading blanks removed: "set
        // mdi G1 X5" gives "G1 X5".
        std::string rest = restAt < line.size() ? line.substr(restAt) : std::string();
        rest.erase(0, rest.find_first_not_of(" \t"));
        const std::string answer = handleSet(name, rest, line);
        return reply + answer;
    }
    if (verb == "GET") {
        const std::string name = words.size() > 1 ? ToUpperAscii(words[1]) : std::string();
        return reply + handleGet(name);
    }
    return reply + GetReply(verb + " NAK") + "\r\n";
}

std::string SimSession::handleSet(const std::string& name, const std::string& rest,
                                  const std::string&) {
    bool ok = true;
    // ECHO, VERBOSE and ENABLE are taken from any greeted session, and every other name needs
    // ENABLE first; any value but ON turns ECHO or VERBOSE off.
    if (name == "ECHO") {
        m_echo = ToUpperAscii(rest) == "ON";
    } else if (name == "VERBOSE") {
        m_verbose = ToUpperAscii(rest) == "ON";
    } else if (name == "ENABLE") {
        // The password is compared case-sensitively, and a wrong one disables a session that was
        // enabled.
        ok = rest == "EMCTOO";
        m_enabled = ok;
    } else if (!m_enabled) {
        ok = false;
    } else if (name == "MODE") {
        const std::string mode = ToUpperAscii(rest);
        ok = mode == "MDI" || mode == "AUTO" || mode == "MANUAL";
        if (ok)
            m_mode = mode;
    } else if (name == "MDI") {
        // A line that runLine refuses answers NAK and leaves the position unchanged.
        ok = m_mode == "MDI" && !rest.empty() && m_machine.runLine(rest);
    } else if (name == "OPEN") {
        ok = m_mode == "AUTO" && !rest.empty();
        if (ok && m_machine.onProgram)
            m_machine.onProgram(rest);
    } else {
        ok = false;
    }
    if (!ok)
        return SetReply("SET " + name + " NAK");
    // Success is silent unless VERBOSE is on; failures always answer NAK.
    return m_verbose ? SetReply("SET " + name + " ACK") : std::string();
}

std::string SimSession::handleGet(const std::string& name) {
    if (name == "REL_ACT_POS" || name == "ABS_ACT_POS") {
        std::string text = name;
        // Reports six axes for both requests: X, Y and Z from the machine, then three zeros.
        for (int axis = 0; axis < 6; ++axis)
            text += " " + FormatFixed(axis < 3 ? m_machine.position[axis] : 0.0, 6);
        return GetReply(text);
    }
    if (name == "ESTOP")
        return GetReply("ESTOP OFF");
    if (name == "ERROR")
        return GetReply("ERROR OK");
    if (name == "MACHINE")
        return GetReply("MACHINE ON");
    if (name == "MODE")
        return GetReply("MODE " + m_mode);
    if (name == "PROGRAM_STATUS")
        return GetReply("PROGRAM_STATUS IDLE");
    return GetReply("GET " + name + " NAK") + "\r\n";
}

SimConnection::Next SimConnection::serve(const Read& read, const Write& write) {
    int lines = 0;
    std::size_t bytes = 0;
    while (lines < kLinesPerTurn && bytes < kBytesPerTurn) {
        // A CR LF pair yields the line and then an empty one, which is skipped below but still
        // counts toward the byte budget.
        const std::size_t end = m_buffer.find_first_of("\r\n", m_start);
        if (end == std::string::npos) {
            // With no line end, this is a line already longer than kLongestLine.
            if (pending() > kLongestLine)
                return Next::Drop;
            // Keep only what is not handled yet, then take more from the client.
            m_buffer.erase(0, m_start);
            m_start = 0;
            const std::size_t kept = m_buffer.size();
            m_buffer.resize(kept + kReadSize);
            const std::size_t got = std::min(read(m_buffer.data() + kept, kReadSize), kReadSize);
            m_buffer.resize(kept + got);
            // Everything complete is answered and no bytes wait, so the caller serves again on new
            // data.
            if (got == 0)
                return Next::Wait;
            continue;
        }
        if (end - m_start > kLongestLine)
            return Next::Drop;
        const std::string line = m_buffer.substr(m_start, end - m_start);
        // The budget is checked only before each line, so one line can take the turn past
        // kBytesPerTurn.
        bytes += end + 1 - m_start;
        m_start = end + 1;
        if (line.empty())
            continue;
        // Only non-empty lines count toward kLinesPerTurn; the byte budget bounds runs of empty
        // ones.
        ++lines;
        const std::string reply = m_session.handle(line);
        if (!reply.empty())
            write(reply);
        if (m_session.closing())
            return Next::Close;
    }
    return Next::Again;
}

}  // namespace holvane::sim
