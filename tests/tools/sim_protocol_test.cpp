/*
 * Tests the simulator's text protocol at two levels. SimSession turns one request line into the
 * exact reply bytes and moves a SimMachine, reporting accepted MDI lines and opened programs
 * through its onLine and onProgram callbacks. SimConnection reads raw bytes through Read and Write
 * callbacks, splits them into lines, answers them, and returns a Next value after each serve turn:
 * Again while bytes remain, Wait once all are handled, Close after quit, Drop after an overlong
 * line. ScriptedClient stands in for the socket, so the tests can count the bytes taken and the
 * answers written in every turn.
 */
#include "tools/sim/sim_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace holvane::sim {
namespace {

// The simulator answers byte for byte as LinuxCNC's linuxcncrsh does (recorded from
// LinuxCNC 2.9): "get" replies end CR LF, "set" replies LF CR, echoes LF.
TEST(SimSession, AnswersLikeLinuxCncRsh) {
    // A non-zero start, so rel_act_pos shows the position formatted to six decimals.
    SimMachine machine;
    machine.position = {1.5, -2.25, 0};
    std::vector<std::string> lines;
    std::vector<std::string> programs;
    // Both callbacks record what the session accepted; they are checked after the loop.
    machine.onLine = [&](const std::string& line) { lines.push_back(line); };
    machine.onProgram = [&](const std::string& path) { programs.push_back(path); };
    SimSession session(machine);
    struct Exchange {
        const char* sent;
        const char* answer;
    };
    // Each reply depends on the state that earlier exchanges left behind, so the order matters.
    // Before "set echo off", set replies begin with the echoed line. After the enable is accepted,
    // "set mdi" is still refused until the mode is MDI. The G0 line takes the position from (1.5,
    // -2.25, 0) to (10, 20, -1).
    const Exchange exchanges[] = {
        {"set mode mdi", "SET NAK\r\n"},  // before hello: refused, not echoed
        {"get estop", "ESTOP OFF\r\n"},
        {"hello WRONG holvane 1.0", "HELLO NAK\r\n"},
        {"hello EMC holvane 1.0", "HELLO ACK EMCNETSVR 1.1\r\n"},
        {"set estop off", "set estop off\nSET ESTOP NAK\n\r"},
        {"set verbose on", "set verbose on\nSET VERBOSE ACK\n\r"},
        {"set echo off", "set echo off\nSET ECHO ACK\n\r"},
        {"set enable WRONGPW", "SET ENABLE NAK\n\r"},
        {"set enable EMCTOO", "SET ENABLE ACK\n\r"},
        {"get rel_act_pos",
         "REL_ACT_POS 1.500000 -2.250000 0.000000 0.000000 0.000000 0.000000\r\n"},
        {"set mdi G0 X1", "SET MDI NAK\n\r"},  // not in MDI mode
        {"set mode mdi", "SET MODE ACK\n\r"},
        {"set mdi G0 X10 Y20 Z-1", "SET MDI ACK\n\r"},
        {"get abs_act_pos",
         "ABS_ACT_POS 10.000000 20.000000 -1.000000 0.000000 0.000000 0.000000\r\n"},
        {"set mdi G4 P1 X99", "SET MDI ACK\n\r"},  // no motion word: no move
        {"set mode auto", "SET MODE ACK\n\r"},
        {"set open /tmp/my holes.ngc", "SET OPEN ACK\n\r"},
        {"get bogus", "GET BOGUS NAK\r\n\r\n"},
        {"set bogus", "SET BOGUS NAK\n\r"},
        {"get error", "ERROR OK\r\n"},
    };
    // Streaming e.sent names the request whose reply differs.
    for (const Exchange& e : exchanges)
        EXPECT_EQ(session.handle(e.sent), e.answer) << e.sent;
    // Both accepted MDI lines are forwarded, G4 included, but the refused "G0 X1" is not.
    EXPECT_EQ(lines, (std::vector<std::string>{"G0 X10 Y20 Z-1", "G4 P1 X99"}));
    EXPECT_EQ(programs, (std::vector<std::string>{"/tmp/my holes.ngc"}));
    // X stays 10 rather than 99, because the G4 line carries no motion word.
    EXPECT_EQ(machine.position[0], 10.0);
    EXPECT_FALSE(session.closing());
    // The reply to quit is not checked, only the closing flag.
    session.handle("quit");
    EXPECT_TRUE(session.closing());
}

// A greeted, enabled session in MDI mode that acknowledges every "set".
SimSession ReadyForMdi(SimMachine& machine) {
    SimSession session(machine);
    // Greets, turns echo off and verbose on, and enables with the password the first test shows
    // accepted, so the mode reply below carries no echoed line.
    for (const char* line :
         {"hello EMC test 1.0", "set echo off", "set verbose on", "set enable EMCTOO"})
        session.handle(line);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(session.handle("set mode mdi"), "SET MODE ACK\n\r");
    return session;
}

TEST(SimSession, RefusesMovesToPositionsThatAreNotFiniteOrFarOff) {
    struct Case {
        const char* line;
        bool accepted;
        // All three axes start at (1, 2, 3), so a refused line must leave them exactly there.
        std::array<double, 3> position;  // afterwards, from 1, 2, 3
    };
    // The refused cases are numbers that overflow to infinity, nan and inf in any letter case, an
    // axis word with no number, and magnitudes beyond 1e6 of either sign. Exactly ±1e6 is
    // accepted. Words inside parentheses or after a semicolon are ignored, and a space between
    // letter and number is allowed.
    const Case cases[] = {
        {"G0 X1e999", false, {1, 2, 3}},
        {"G0 X-1e999", false, {1, 2, 3}},
        {"G1 Y1e400 Z0", false, {1, 2, 3}},
        {"G0 Xnan", false, {1, 2, 3}},
        {"G0 X10 Yinf", false, {1, 2, 3}},
        {"g0 x-INF", false, {1, 2, 3}},
        {"G0 Z", false, {1, 2, 3}},
        {"G0 X1000000.001", false, {1, 2, 3}},
        {"G0 Y-2e6", false, {1, 2, 3}},
        {"G4 P1 X1e999", false, {1, 2, 3}},  // no move, but no such number either
        {"G0 X1000000 Y-1e6", true, {1e6, -1e6, 3}},
        {"G0 X5 (past X1e999) Y6 ; Znan", true, {5, 6, 3}},
        {"G0 X 7", true, {7, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh machine and session for each case, so an earlier move cannot hide a refused one.
        SimMachine machine;
        machine.position = {1, 2, 3};
        std::vector<std::string> lines;
        machine.onLine = [&](const std::string& line) { lines.push_back(line); };
        SimSession session = ReadyForMdi(machine);
        EXPECT_EQ(session.handle(std::string("set mdi ") + c.line),
                  c.accepted ? "SET MDI ACK\n\r" : "SET MDI NAK\n\r");
        EXPECT_EQ(machine.position, c.position);
        // A refused line never reaches onLine.
        EXPECT_EQ(lines.size(), c.accepted ? 1u : 0u);
    }
}

// A client's bytes handed to a connection as a socket would: at most what is asked for, and
// 0 when all of them are taken.
struct ScriptedClient {
    // Tests may append to sent between turns to hand bytes over gradually.
    std::string sent;
    std::size_t taken = 0;
    std::string received;
    // Both lambdas capture this, so a ScriptedClient must stay where it was made; a copy's
    // callbacks would still act on the original. Example: with 10 bytes sent, 8 taken and most
    // 4096, read copies 2 bytes, and the next call returns 0.
    SimConnection::Read read = [this](char* into, std::size_t most) {
        const std::size_t count = std::min(most, sent.size() - taken);
        sent.copy(into, count, taken);
        taken += count;
        return count;
    };
    SimConnection::Write write = [this](const std::string& bytes) { received += bytes; };
};

TEST(SimConnection, AFloodIsServedInBoundedTurnsWithBoundedMemory) {
    struct Case {
        const char* name;
        std::string flood;
    };
    // 5000 answerable lines, 55,000 bytes, each answered with the 11-byte "ESTOP OFF\r\n".
    std::string lines;
    for (int i = 0; i < 5000; ++i)
        lines += "get estop\r\n";
    const Case cases[] = {
        {"empty lines", std::string(1024 * 1024, '\n')},
        {"CR and LF ends", std::string(256 * 1024, '\r') + std::string(256 * 1024, '\n')},
        {"lines to answer", lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimMachine machine;
        SimConnection connection(machine);
        ScriptedClient client;
        // The greeting comes last, so its answer proves that every flood byte was handled first.
        client.sent = c.flood + "hello EMC flood 1.0\n";
        int turns = 0;
        SimConnection::Next next = SimConnection::Next::Again;
        // The turn cap ends a connection that never stops returning Again.
        while (next == SimConnection::Next::Again && turns < 1'000'000) {
            const std::size_t takenBefore = client.taken;
            const std::size_t answersBefore = client.received.size();
            next = connection.serve(client.read, client.write);
            ++turns;
            // One turn takes a bounded share of the client's bytes and keeps few of them.
            EXPECT_LE(client.taken - takenBefore, SimConnection::kBytesPerTurn +
                                                      SimConnection::kLongestLine +
                                                      SimConnection::kReadSize);
            EXPECT_LE(connection.pending(), SimConnection::kLongestLine + SimConnection::kReadSize);
            // Each reply in these floods is at most 16 bytes, so this bounds the lines answered
            // per turn by kLinesPerTurn.
            EXPECT_LE(client.received.size() - answersBefore,
                      static_cast<std::size_t>(SimConnection::kLinesPerTurn) * 16);
        }
        EXPECT_EQ(next, SimConnection::Next::Wait);
        EXPECT_EQ(client.taken, client.sent.size());
        // No turn may take more than one share plus a longest line, so the flood cannot be
        // finished in fewer turns than this.
        EXPECT_GE(turns, static_cast<int>(c.flood.size() / (SimConnection::kBytesPerTurn +
                                                            SimConnection::kLongestLine)));
        EXPECT_THAT(client.received, ::testing::EndsWith("HELLO ACK EMCNETSVR 1.1\r\n"));
    }
}

TEST(SimConnection, DropsAClientWhoseLineGrowsPastTheLongest) {
    struct Case {
        const char* name;
        std::string sent;
        SimConnection::Next next;  // once everything sent is handled
    };
    const std::size_t longest = SimConnection::kLongestLine;
    // The first line is exactly kLongestLine characters ("hello " is 6), so the limit counts the
    // line without its end. Holding a full-length line that has no end yet is still allowed; one
    // byte more, ended or not, is dropped.
    const Case cases[] = {
        {"longest line", "hello " + std::string(longest - 6, 'x') + "\n",
         SimConnection::Next::Wait},
        {"longest line, no end yet", std::string(longest, 'x'), SimConnection::Next::Wait},
        {"one byte more", std::string(longest + 1, 'x') + "\n", SimConnection::Next::Drop},
        {"no end at all", std::string(1024 * 1024, 'x'), SimConnection::Next::Drop},
        {"after good lines", "hello EMC a 1\n" + std::string(longest + 1, 'x'),
         SimConnection::Next::Drop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimMachine machine;
        SimConnection connection(machine);
        ScriptedClient client;
        client.sent = c.sent;
        SimConnection::Next next = SimConnection::Next::Again;
        // At most 100 turns, so a case that never settles still ends.
        for (int turn = 0; turn < 100 && next == SimConnection::Next::Again; ++turn)
            next = connection.serve(client.read, client.write);
        EXPECT_EQ(next, c.next);
        // The client is dropped after no more than a line and one read of its bytes.
        EXPECT_LE(client.taken, longest + SimConnection::kReadSize + 32);
    }
}

TEST(SimConnection, AnswersLinesSplitAnywhereAndEndsWhenAsked) {
    SimMachine machine;
    SimConnection connection(machine);
    ScriptedClient client;
    // The lines end with CR LF, LF and a lone CR. The "get estop" after quit must never be
    // answered.
    const std::string script = "hello EMC a 1\r\nset echo off\nget estop\rquit\nget estop\n";
    SimConnection::Next next = SimConnection::Next::Wait;
    // A byte at a time, as a slow network may hand them over.
    for (const char c : script) {
        client.sent += c;
        next = connection.serve(client.read, client.write);
        if (next == SimConnection::Next::Close)
            break;
    }
    EXPECT_EQ(next, SimConnection::Next::Close);
    // The CR LF after hello yields no extra reply. With verbose still off, the accepted "set echo
    // off" is answered only by its echo, and quit adds no text.
    EXPECT_EQ(client.received, "HELLO ACK EMCNETSVR 1.1\r\nset echo off\nESTOP OFF\r\n");
}

}  // namespace
}  // namespace holvane::sim
