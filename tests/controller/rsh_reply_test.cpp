/*
 * Checks, from a table of cases, how ParseRshReply sorts one reply line against the command that
 * was sent and how many value words it keeps. Also checks how ParseRshNumbers turns reply words
 * into finite numbers.
 */
#include "controller/rsh_reply.h"

#include <gtest/gtest.h>

namespace holvane {
namespace {

using Kind = RshReply::Kind;

TEST(ParseRshReply, ReadsAcksNaksAndValuesForTheirCommand) {
    struct Case {
        const char* command;
        const char* line;
        Kind kind;
        std::size_t words;
    };
    // Ack and Nak must name the command's own words in capitals, and "set enable EMCTOO" also
    // accepts a bare "SET NAK". Echoes, replies naming another command, blank lines and empty or
    // one-word commands are Unrelated. A leading carriage return is tolerated. For values, the
    // name matches in either case and words counts what follows it; a name alone is Unrelated.
    const Case cases[] = {
        {"hello EMC holvane 1.0", "HELLO ACK EMCNETSVR 1.1", Kind::Ack, 0},
        {"hello EMC holvane 1.0", "HELLO NAK", Kind::Nak, 0},
        {"hello EMC holvane 1.0", "hello EMC holvane 1.0", Kind::Unrelated, 0},
        {"set mode mdi", "SET MODE ACK", Kind::Ack, 0},
        {"set mode mdi", "set mode mdi", Kind::Unrelated, 0},  // an echo
        {"set mode mdi", "SET MDI ACK", Kind::Unrelated, 0},
        {"set mdi G0 X1 Y2", "SET MDI NAK", Kind::Nak, 0},
        {"set bogus", "SET BOGUS NAK", Kind::Nak, 0},
        {"set enable EMCTOO", "SET NAK", Kind::Nak, 0},
        {"set verbose on", "\rSET VERBOSE ACK", Kind::Ack, 0},
        {"set echo off", "set echo off", Kind::Unrelated, 0},
        {"get rel_act_pos", "REL_ACT_POS 1.5000 -2.2500 0.0000 0.0000 0.0000 0.0000", Kind::Value,
         6},
        {"get rel_act_pos", "rel_act_pos 1 2 3", Kind::Value, 3},
        {"get rel_act_pos", "GET REL_ACT_POS NAK", Kind::Nak, 0},
        {"get rel_act_pos", "ABS_ACT_POS 1 2 3", Kind::Unrelated, 0},
        {"get rel_act_pos", "REL_ACT_POS", Kind::Unrelated, 0},
        {"get estop", "ESTOP ON", Kind::Value, 1},
        {"get estop", "", Kind::Unrelated, 0},
        {"get estop", "   \t", Kind::Unrelated, 0},
        {"", "SET MODE ACK", Kind::Unrelated, 0},
        {"set", "SET ACK", Kind::Unrelated, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " <- " + c.line);
        const RshReply reply = ParseRshReply(c.command, c.line);
        EXPECT_EQ(reply.kind, c.kind);
        EXPECT_EQ(reply.words.size(), c.words);
    }
}

TEST(ParseRshNumbers, WantsEnoughWholeFiniteNumbers) {
    std::vector<double> numbers;
    // Only the first three words are taken: the fourth, "7", is ignored, and numbers holds three
    // values.
    EXPECT_TRUE(ParseRshNumbers({"1.5", "-2.25", "0", "7"}, 3, numbers));
    EXPECT_EQ(numbers, (std::vector<double>{1.5, -2.25, 0}));
    EXPECT_FALSE(ParseRshNumbers({"1.5", "-2.25"}, 3, numbers));
    EXPECT_FALSE(ParseRshNumbers({"1.5", "x", "0"}, 3, numbers));
    // Each word must be a number in full, so "2mm" fails. "1e999" overflows a double and fails as
    // not finite.
    EXPECT_FALSE(ParseRshNumbers({"1.5", "2mm", "0"}, 3, numbers));
    EXPECT_FALSE(ParseRshNumbers({"1e999", "2", "0"}, 3, numbers));
}

}  // namespace
}  // namespace holvane
