/*
 * Sorts one remote-shell reply line by the command it may answer. Both texts are split into words
 * and the reply's words are upper-cased. The command's verb and name then decide which reply
 * shapes count as acknowledgement, refusal or value. ParseRshNumbers then reads a value reply's
 * words as numbers.
 */
#include "controller/rsh_reply.h"

#include "base/number_text.h"

namespace holvane {

RshReply ParseRshReply(std::string_view command, std::string_view line) {
    RshReply reply;
    const std::vector<std::string> sent = SplitWords(command);
    std::vector<std::string> got = SplitWords(line);
    if (sent.empty() || got.empty())
        return reply;
    for (std::string& word : got)
        word = ToUpperAscii(std::move(word));
    const std::string verb = ToUpperAscii(sent[0]);
    // Sets Ack or Nak from the reply word at index at, and leaves Unrelated when that word is
    // missing or is neither. For "SET MODE ACK", at is 2.
    auto status = [&](std::size_t at) {
        if (got.size() > at && got[at] == "ACK")
            reply.kind = RshReply::Kind::Ack;
        if (got.size() > at && got[at] == "NAK")
            reply.kind = RshReply::Kind::Nak;
    };
    if (verb == "HELLO") {
        if (got[0] == "HELLO")
            status(1);
        return reply;
    }
    if (sent.size() < 2)
        return reply;
    const std::string name = ToUpperAscii(sent[1]);
    // A refusal before the session may use the command at all names no command.
    if (got.size() == 2 && got[0] == ToUpperAscii(verb) && got[1] == "NAK") {
        reply.kind = RshReply::Kind::Nak;
        return reply;
    }
    if (verb == "SET") {
        if (got.size() >= 3 && got[0] == "SET" && got[1] == name)
            status(2);
    } else if (verb == "GET") {
        if (got.size() >= 3 && got[0] == "GET" && got[1] == name) {
            status(2);
        } else if (got[0] == name && got.size() >= 2) {
            reply.kind = RshReply::Kind::Value;
            reply.words.assign(got.begin() + 1, got.end());
        }
    }
    return reply;
}

bool ParseRshNumbers(const std::vector<std::string>& words, std::size_t count,
                     std::vector<double>& numbers) {
    if (words.size() < count)
        return false;
    numbers.clear();
    for (std::size_t i = 0; i < count; ++i) {
        double value = 0.0;
        if (!ParseWholeDecimal(words[i], value))
            return false;
        numbers.push_back(value);
    }
    return true;
}

}  // namespace holvane
