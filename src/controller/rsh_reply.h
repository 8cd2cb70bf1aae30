#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace holvane {

// One reply line of LinuxCNC's remote shell, read against the command it may answer.
struct RshReply {
    enum class Kind {
        Ack,        // "SET MODE ACK", "HELLO ACK ..."
        Nak,        // "SET MODE NAK", "GET BOGUS NAK", "HELLO NAK"
        Value,      // "REL_ACT_POS 1.5 -2.25 ...": the words after the keyword
        Unrelated,  // a blank line, an echo, or a line about something else
    };
    Kind kind = Kind::Unrelated;
    std::vector<std::string> words;
};

// Reads line (without its line end) as a reply to command ("hello ...", "set NAME ...",
// "get NAME"). Keywords are compared without regard to case.
RshReply ParseRshReply(std::string_view command, std::string_view line);

// Reads the numbers of a value reply ("1.5000 -2.2500 0.0000 ..."); false when any word is not
// a whole finite number or there are fewer than count.
bool ParseRshNumbers(const std::vector<std::string>& words, std::size_t count,
                     std::vector<double>& numbers);

}  // namespace holvane
