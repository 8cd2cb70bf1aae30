/*
 * Tests the simulated grbl machine against expected grbl replies, error numbers, status reports,
 * holds, resets, lost bytes and timing. GrblMachine is driven by timestamps: receive takes bytes
 * at a time and run returns everything sent up to the time given, so no test sleeps. The Grbl
 * helper keeps the clock, powers the machine on and moves time forward after each send.
 */
#include "tools/sim/grbl_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

// The simulated grbl against what grbl 1.1h was measured to do, on a clock of the test's own:
// nothing here waits for real time.

namespace holvane::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Expected after power-on and after each reset, compared byte for byte.
constexpr char kBanner[] = "\r\nGrbl 1.1h ['$' for help]\r\n";

// How often text occurs in got.
int Count(const std::string& got, const std::string& text) {
    // Searching again from at + 1 counts overlapping matches, so Count("aaa", "aa") is 2.
    int count = 0;
    for (std::size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1))
        ++count;
    return count;
}

// The X of a status report's position.
double X(const std::string& report) {
    // std::stod stops at the comma, so "MPos:-3.300,0.000" gives -3.3; it reads WPos the same way.
    // A report without a position gives NaN, which never compares equal.
    const std::size_t at = report.find("Pos:");
    return at == std::string::npos ? NAN : std::stod(report.substr(at + 4));
}

// grbl on a virtual clock: powered on and past its banner.
class Grbl {
public:
    // Runs the clock just past the boot time so every test starts on a machine that has printed
    // its banner.
    explicit Grbl(GrblOptions options = {}) : m_machine(options) {
        m_machine.powerOn(0.0);
        banner = advance(options.bootSeconds + 0.01);
    }
    // Sends bytes and lets seconds pass; returns what grbl sent meanwhile.
    std::string send(std::string_view bytes, double seconds = 0.05) {
        // The bytes arrive at the current time, before the clock moves, so their answers fall
        // within the text returned.
        m_machine.receive(bytes, m_now);
        return advance(seconds);
    }
    std::string advance(double seconds) {
        // run gets absolute time, so the clock must only grow.
        m_now += seconds;
        return m_machine.run(m_now);
    }
    // Lets time pass in small steps until grbl has sent text (or a minute has gone).
    std::string until(const std::string& text) {
        std::string got;
        // At most 6000 steps of 0.01 s, one minute of machine time; the text returned can run past
        // text within the last step.
        for (int step = 0; step < 6000 && got.find(text) == std::string::npos; ++step)
            got += advance(0.01);
        return got;
    }
    std::string status() { return send("?", 0.01); }
    std::string state() const { return m_machine.stateName(); }
    Axes position() const { return m_machine.machinePosition(); }
    GrblMachine& machine() { return m_machine; }

    std::string banner;

private:
    GrblMachine m_machine;
    double m_now = 0.0;
};

TEST(GrblDouble, PrintsItsBannerAfterBootingAndLosesWhatCameMeanwhile) {
    GrblMachine machine;
    machine.powerOn(0.0);
    // Three bytes arrive at 0.1 s; the banner comes between 0.9 and 1.1 s, so boot was still
    // running and all three count as lost.
    machine.receive("$$\n", 0.1);  // too early: the boot loader has the line
    EXPECT_EQ(machine.run(0.9), "");
    EXPECT_EQ(machine.run(1.1), kBanner);
    EXPECT_EQ(machine.lostBytes(), 3u);
    // The lost line is never answered later.
    EXPECT_EQ(machine.run(2.0), "");
}

TEST(GrblDouble, RefusesTheWordsGrblDoesNotHaveWithItsErrorNumbers) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // All cases share one machine, so state carries over. "G1 X1" still lacks a feed rate because
    // each earlier line with F100 was refused as a whole.
    const Case cases[] = {
        {"G64", "error:20"},
        {"G64 P0.01", "error:20"},
        {"G61.1", "error:20"},
        {"M6", "error:20"},
        {"M06", "error:20"},
        {"M6 T1", "error:20"},
        {"T1M6", "error:20"},
        {"G81 X1 Y1 Z-1 R1 F100", "error:20"},
        {"G82 X1 Y1 Z-1 R1 P1 F100", "error:20"},
        {"G83 X1 Y1 Z-1 R1 Q0.5 F100", "error:20"},
        {"G73 X1 Y1 Z-1 R1 Q0.5 F100", "error:20"},
        {"G98", "error:20"},
        {"G99", "error:20"},
        {"G43 H1", "error:20"},
        {"O100", "error:20"},
        {"G90.1", "error:20"},
        {"M7", "error:20"},
        {"T256", "error:38"},
        {"%", "error:1"},
        {"G1 X1", "error:22"},  // no feed rate yet
        {"G0 X1 X2", "error:25"},
        {"G0 G1 X1", "error:24"},  // two motions
        {"G20 G21", "error:21"},
        {"G4", "error:28"},
        {"G0 X1 P2", "error:36"},
        {"X", "error:2"},
        // What it takes.
        {"G80", "ok"},
        {"G17 G40 G54 G90 G94", "ok"},
        {"G20", "ok"},
        {"G21", "ok"},
        {"G91.1", "ok"},
        {"G61", "ok"},
        {"G28", "ok"},
        {"G53 G0 X0", "ok"},
        {"G4 P0.01", "ok"},
        {"G43.1 Z0.5", "ok"},
        {"G49", "ok"},
        {"M1", "ok"},
        {"M01", "ok"},
        {"M3 S1000", "ok"},
        {"M5", "ok"},
        {"M8", "ok"},
        {"M9", "ok"},
        {"T1", "ok"},
        {"T255", "ok"},
        {"N10 G0 X0", "ok"},
        {"g0 x0 y0", "ok"},
        {"(a comment) G0 X0 ; and another", "ok"},
        {"", "ok"},
    };
    Grbl grbl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line gets 0.2 s, long enough for short moves such as G28 or G0 X0 to be answered.
        EXPECT_EQ(grbl.send(std::string(c.line) + "\n", 0.2), std::string(c.answer) + "\r\n");
    }
}

TEST(GrblDouble, AnErrorDropsTheWholeLine) {
    Grbl grbl;
    EXPECT_EQ(grbl.send("G20\n"), "ok\r\n");
    // G64 refuses the whole line, so the G21 in it never applies and $G still shows G20.
    EXPECT_EQ(grbl.send("G17 G21 G40 G54 G64 G90\n"), "error:20\r\n");
    EXPECT_THAT(grbl.send("$G\n"), StartsWith("[GC:G0 G54 G17 G20 G90 G94"));
}

TEST(GrblDouble, EndsAProgramWithAMessageBeforeItsOk) {
    Grbl grbl;
    for (const char* end : {"M2\n", "M30\n"})
        EXPECT_EQ(grbl.send(end), "[MSG:Pgm End]\r\nok\r\n");
}

TEST(GrblDouble, CountsLineLengthWithoutBlanksAndComments) {
    Grbl grbl;
    // 79 counted characters is accepted and 80 gives error:11.
    const std::string longest = "N" + std::string(77, '0') + "1";  // 79 characters
    EXPECT_EQ(grbl.send(longest + "\n"), "ok\r\n");
    EXPECT_EQ(grbl.send(longest + "0\n"), "error:11\r\n");
    // "N 0 0" counts as three characters and the substring adds 76, making 79 again once blanks
    // and the comment are left out.
    EXPECT_EQ(grbl.send("N 0 0" + longest.substr(3) + " (a long comment that does not count)\n"),
              "ok\r\n");
}

TEST(GrblDouble, EndsALineAtCarriageReturnAndAtLineFeed) {
    Grbl grbl;
    // The CR ends one line and the LF ends an empty one, which is answered ok as well.
    EXPECT_EQ(grbl.send("G0 X0\r\n"), "ok\r\nok\r\n");
    EXPECT_EQ(grbl.send("G0 X0\rG0 Y0\n"), "ok\r\nok\r\n");
}

TEST(GrblDouble, ReportsItsStatusWithTheWorkOffsetAsOftenAsGrblDoes) {
    Grbl grbl;
    // The first report after a reset has the offset; when idle every tenth does, and the
    // overrides come in the report after one with the offset.
    std::vector<std::string> reports;
    // With 22 reports the offset shows in reports 0, 10 and 20.
    for (int n = 0; n < 22; ++n)
        reports.push_back(grbl.status());
    EXPECT_EQ(reports[0], "<Idle|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\n");
    EXPECT_EQ(reports[1], "<Idle|MPos:0.000,0.000,0.000|FS:0,0|Ov:100,100,100>\r\n");
    EXPECT_EQ(reports[2], "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n");
    for (int n = 0; n < 22; ++n)
        EXPECT_EQ(reports[n].find("WCO") != std::string::npos, n % 10 == 0) << n;

    // A new offset comes in the next report.
    EXPECT_EQ(grbl.send("G10 L20 P1 X-5 Y2\n"), "ok\r\n");
    EXPECT_THAT(grbl.status(), HasSubstr("|WCO:5.000,-2.000,0.000"));
    EXPECT_THAT(grbl.status(), Not(HasSubstr("WCO")));

    // Moving, every thirtieth.
    grbl.send("$110=60\n");
    grbl.send("G1 X-50 F60\n");
    int withOffset = 0;
    for (int n = 0; n < 60; ++n) {
        const std::string report = grbl.status();
        ASSERT_THAT(report, StartsWith("<Run|MPos:"));
        withOffset += report.find("WCO") != std::string::npos;
    }
    // One report in thirty has the offset, so 60 consecutive reports hold two.
    EXPECT_EQ(withOffset, 2);
}

TEST(GrblDouble, ReportsWorkPositionsOrInchesWhenItsSettingsSaySo) {
    Grbl grbl;
    // A G54 offset of X10 makes the work X15.4 a machine X25.4.
    grbl.send("G10 L2 P1 X10\n");
    grbl.send("G0 X15.4\n");
    grbl.until("ok");
    grbl.advance(1);
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|MPos:25.400,0.000,0.000|"));
    EXPECT_EQ(grbl.send("$10=0\n"), "ok\r\n");
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|WPos:15.400,0.000,0.000|"));
    EXPECT_EQ(grbl.send("$10=1\n$13=1\n"), "ok\r\nok\r\n");
    // 25.4 mm reported in inches is 1.0000, with four decimals instead of three.
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|MPos:1.0000,0.0000,0.0000|"));
    grbl.send("$13=0\n");
    grbl.send("G20\n");  // the program's units do not change the reports
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|MPos:25.400,"));
}

TEST(GrblDouble, HoldsAtM0AndAnswersItOnlyAfterTheCycleStart) {
    Grbl grbl;
    // M0 holds without answering, so nothing comes back.
    EXPECT_EQ(grbl.send("M0\n", 0.1), "");
    EXPECT_THAT(grbl.status(), StartsWith("<Hold:0|"));
    // Everything sent during the hold waits, jogging and unlocking included.
    EXPECT_EQ(grbl.send("$X\n$G\n$#\nG10 L20 P1 X0\n$J=G91 G21 X-1 F600\n", 0.5), "");
    const std::string after = grbl.send("~", 0.5);
    EXPECT_THAT(after, StartsWith("ok\r\nok\r\n[GC:"));
    // The M0 plus the five lines held during the hold.
    EXPECT_EQ(Count(after, "ok\r\n"), 6);  // one for each line
}

TEST(GrblDouble, FeedHoldStopsTheMachineAndTheCycleStartGoesOn) {
    Grbl grbl;
    // 20 mm at 300 mm/min, which is 5 mm/s.
    grbl.send("G1 X-20 F300\n");  // four seconds
    grbl.advance(0.5);
    EXPECT_THAT(grbl.status(), StartsWith("<Run|"));
    grbl.send("!", 0.0);
    EXPECT_THAT(grbl.status(), StartsWith("<Hold:1|"));
    grbl.advance(0.2);
    const std::string held = grbl.status();
    EXPECT_THAT(held, StartsWith("<Hold:0|MPos:"));
    // At 5 mm/s a tenth of a second of coasting adds half a millimetre to where the hold began.
    EXPECT_NEAR(X(held), -3.3, 0.05);  // it coasts a tenth of a second
    grbl.advance(1.0);
    EXPECT_EQ(X(grbl.status()), X(held));  // still
    grbl.send("~", 0.0);
    EXPECT_THAT(grbl.status(), StartsWith("<Run|"));
    // The remaining distance takes under four seconds, so the move ends at X-20.
    grbl.advance(4.0);
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|MPos:-20.000,0.000,0.000|"));
}

TEST(GrblDouble, AResetWhileMovingIsAnAlarmUntilUnlocked) {
    Grbl grbl;
    grbl.send("G1 X-20 F300\n", 0.5);
    // 0x18 is grbl's reset; during a move it raises alarm 3 before the banner.
    const std::string reset = grbl.send("\x18", 1.0);
    EXPECT_EQ(reset, std::string("ALARM:3\r\n") + kBanner + "[MSG:'$H'|'$X' to unlock]\r\n");
    const std::string report = grbl.status();
    EXPECT_THAT(report, StartsWith("<Alarm|"));
    // About half a second at 5 mm/s, with no deceleration.
    EXPECT_NEAR(X(report), -2.5, 0.1);  // stopped dead where it was
    // Motion is refused with error:9 until $X unlocks.
    EXPECT_EQ(grbl.send("G0 X0\n"), "error:9\r\n");
    EXPECT_EQ(grbl.send("$X\n"), "[MSG:Caution: Unlocked]\r\nok\r\n");
    EXPECT_EQ(grbl.send("G0 X0\n"), "ok\r\n");
}

TEST(GrblDouble, AResetWhileIdleOrHeldKeepsThePositionWithoutAlarm) {
    Grbl grbl;
    grbl.send("G0 X-1\n");
    grbl.until("ok");
    grbl.advance(1);
    EXPECT_EQ(grbl.send("\x18"), kBanner);
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|MPos:-1.000,0.000,0.000|"));

    grbl.send("G1 X-21 F600\n", 0.5);
    grbl.send("!", 0.5);
    const std::string held = grbl.status();
    EXPECT_THAT(held, StartsWith("<Hold:0|"));
    // A reset during a hold gives only the banner and keeps the held position.
    EXPECT_EQ(grbl.send("\x18"), kBanner);
    const std::string after = grbl.status();
    EXPECT_THAT(after, StartsWith("<Idle|"));
    EXPECT_EQ(X(after), X(held));
}

TEST(GrblDouble, AResetDropsEveryLineInFlight) {
    Grbl grbl;
    // M0 holds, so the two G0 lines are still waiting when the reset comes.
    grbl.send("M0\nG0 X-1\nG0 X-2\n", 0.1);
    EXPECT_EQ(grbl.send("\x18", 0.5), kBanner);
    EXPECT_EQ(grbl.advance(1), "");  // no answer for any of them
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|MPos:0.000,0.000,0.000|"));
}

TEST(GrblDouble, LosesBytesThatArriveWhileItsBufferIsFullButNotRealTimeOnes) {
    Grbl grbl;
    grbl.send("M0\n", 0.1);  // the main loop waits in the hold and reads nothing
    std::string lines;
    for (int n = 0; n < 20; ++n)
        lines += "G0 X-" + std::to_string(n % 10) + ".\n";  // 8 bytes each: 160 in all
    EXPECT_EQ(grbl.send(lines, 0.5), "");
    // 20 lines of 8 bytes are 160 bytes, and all beyond the receive buffer are lost.
    EXPECT_EQ(grbl.machine().lostBytes(), 160u - GrblMachine::kReceiveBuffer);
    // With the buffer full, the status request and the cycle start still get through.
    EXPECT_THAT(grbl.status(), StartsWith("<Hold:0|"));
    const std::string answers = grbl.send("~", 2.0);
    // The M0 and the sixteen whole lines the buffer kept.
    EXPECT_EQ(Count(answers, "ok\r\n"), 17);
}

TEST(GrblDouble, JogsAndCancelsAJog) {
    Grbl grbl;
    EXPECT_EQ(grbl.send("$J=G90 G21 X-5 Y-5 F600\n", 0.1), "ok\r\n");
    EXPECT_THAT(grbl.status(), StartsWith("<Jog|"));
    EXPECT_EQ(grbl.send("G0 X0\n"), "error:9\r\n");
    // 0x85 is grbl's jog cancel; the jog stops short of X-5 and the machine goes back to Idle.
    grbl.send("\x85", 0.3);
    const std::string stopped = grbl.status();
    EXPECT_THAT(stopped, StartsWith("<Idle|MPos:-"));
    EXPECT_THAT(stopped, Not(HasSubstr("MPos:-5.000")));
    EXPECT_EQ(grbl.send("$J=X-1\n"), "error:22\r\n");  // a jog needs its feed
    EXPECT_EQ(grbl.send("$J=G0 X-1 F100\n"), "error:16\r\n");
}

TEST(GrblDouble, ASoftLimitIsAnAlarmAfterWhichItAnswersNothingUntilReset) {
    Grbl grbl;
    // Soft limits need homing enabled first, which $22=1 does.
    EXPECT_EQ(grbl.send("$20=1\n"), "error:10\r\n");  // soft limits need homing
    EXPECT_EQ(grbl.send("$22=1\n$20=1\n"), "ok\r\nok\r\n");
    EXPECT_EQ(grbl.send("$J=G91 X1 F100\n"), "error:15\r\n");  // a jog is refused instead
    // The move to X5 leaves the machine's travel, so grbl raises alarm 2 instead of moving.
    EXPECT_EQ(grbl.send("G0 X5\n", 1.0), "ALARM:2\r\n[MSG:Reset to continue]\r\n");
    // After this alarm nothing is answered, not even the status request, until a reset.
    EXPECT_EQ(grbl.send("?G0 X0\n$X\n", 1.0), "");
    EXPECT_EQ(grbl.send("\x18", 0.5), std::string(kBanner) + "[MSG:'$H'|'$X' to unlock]\r\n");
    EXPECT_THAT(grbl.status(), StartsWith("<Alarm|MPos:0.000,0.000,0.000|"));
}

TEST(GrblDouble, ChecksProgramsInCheckModeWithoutMoving) {
    Grbl grbl;
    EXPECT_EQ(grbl.send("$C\n"), "[MSG:Enabled]\r\nok\r\n");
    // Check mode answers each line without moving, without holding at M0 and without waiting out
    // G4, yet still refuses G81.
    EXPECT_EQ(grbl.send("G0 X-10\nM0\nG4 P5\nG81 X1\nM2\n"),
              "ok\r\nok\r\nok\r\nerror:20\r\n[MSG:Pgm End]\r\nok\r\n");
    EXPECT_THAT(grbl.status(), StartsWith("<Check|MPos:0.000,0.000,0.000|"));
    // Leaving check mode resets the machine, so the banner follows the ok.
    EXPECT_EQ(grbl.send("$C\n"), std::string("[MSG:Disabled]\r\nok\r\n") + kBanner);
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|"));
}

TEST(GrblDouble, RunsAProgramInTimeAndEndsWhereItSays) {
    GrblOptions fast;
    // With timeScale raised the whole program fits within until's one-minute limit.
    fast.timeScale = 100;
    Grbl grbl(fast);
    grbl.send("G21 G90\nG0 X-100 Y-200\nG1 Z-2 F120\nG0 Z0\nG0 X-30\nM2\n", 0.02);
    EXPECT_THAT(grbl.status(), StartsWith("<Run|"));
    const std::string rest = grbl.until("[MSG:Pgm End]\r\nok\r\n");
    EXPECT_THAT(rest, HasSubstr("[MSG:Pgm End]"));
    // The last moves leave X at -30, Y at -200 and Z back at 0.
    EXPECT_THAT(grbl.status(), StartsWith("<Idle|MPos:-30.000,-200.000,0.000|"));
}

TEST(GrblDouble, SpendsTheSerialLineOnEveryByte) {
    // 115200 baud: ten bits a byte, both ways.
    Grbl grbl;
    // Sent at 1.01 s, after boot, and the clock then steps by 0.1 ms so the answer's time is
    // measured finely.
    grbl.machine().receive("$G\n", 1.01);
    std::string got;
    double when = 1.01;
    // Stops at 2.0 s so the loop ends even if no ok comes.
    while (got.find("ok\r\n") == std::string::npos && when < 2.0) {
        when += 0.0001;
        got += grbl.machine().run(when);
    }
    // The reply is 48 bytes, so with the 3 sent the line carries 51 bytes: 510 bits at 115200 baud
    // take about 4.43 ms, added to the time grbl spends on the line.
    const double bytes =
        3 + std::string("[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]\r\nok\r\n").size();
    EXPECT_NEAR(when - 1.01, bytes * 10 / 115200 + GrblOptions().lineSeconds, 0.0005);
}

}  // namespace
}  // namespace holvane::sim
