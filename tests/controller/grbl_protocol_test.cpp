/*
 * Exercises the grbl protocol helpers with fixed strings and checks the parsed fields, texts or
 * refusals they return. The helpers covered are status-report parsing, reply classification,
 * version checks, readable texts for errors, alarms, states and durations, preparation of programs
 * and single MDI lines, and splitting received chunks into lines. Each test builds its own inputs,
 * so no state is shared and the tests can run in any order.
 */
#include "controller/grbl_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/program_stream.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;

// The first report carries MPos and WCO, so machine and offset are set while work stays empty. The
// second carries WPos instead, so only work is set, and FS supplies feed 500 and speed 12000.
TEST(GrblStatus, ReadsPositionsOffsetsAndState) {
    const auto idle =
        ParseGrblStatus("<Idle|MPos:1.000,-2.500,3.250|FS:0,0|WCO:0.500,0.000,-1.000>");
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->state, "Idle");
    EXPECT_EQ(*idle->machine, (GrblAxes{1.0, -2.5, 3.25}));
    EXPECT_EQ(*idle->offset, (GrblAxes{0.5, 0.0, -1.0}));
    EXPECT_FALSE(idle->work);

    const auto held = ParseGrblStatus(
        "<Hold:0|WPos:0.1000,0.2000,0.3000|Bf:15,128|FS:500,12000|"
        "Ov:100,100,100|A:SF>");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->state, "Hold:0");
    EXPECT_EQ(*held->work, (GrblAxes{0.1, 0.2, 0.3}));
    EXPECT_FALSE(held->offset);
    EXPECT_EQ(held->feed, 500);
    EXPECT_EQ(held->speed, 12000);

    // Each string fails for one reason: no angle brackets, no position field, two axes instead of
    // three, a non-numeric axis, an empty state, or no MPos or WPos at all.
    for (const char* bad : {"Idle|MPos:1,2,3", "<Idle>", "<Idle|MPos:1,2>", "<Idle|MPos:a,2,3>",
                            "<|MPos:1,2,3>", "<Run|FS:0,0>"}) {
        EXPECT_FALSE(ParseGrblStatus(bad)) << bad;
    }
}

TEST(GrblReply, TellsAnswersFromEverythingElse) {
    struct Case {
        const char* line;
        GrblReply::Kind kind;
        int code;
        const char* text;
    };
    using K = GrblReply::Kind;
    // Error and alarm numbers land in code, and bracketed messages keep their inner text without
    // brackets. Banners keep only the version, and a setting's number goes to code while its value
    // is checked after the loop. "error:" with no number and "okay" fall to Other, keeping the
    // whole line as text.
    const Case cases[] = {
        {"ok", K::Ok, 0, ""},
        {"error:20", K::Error, 20, ""},
        {"ALARM:3", K::Alarm, 3, ""},
        {"<Idle|MPos:0.000,0.000,0.000|FS:0,0>", K::Status, 0, ""},
        {"[MSG:'$H'|'$X' to unlock]", K::Message, 0, "'$H'|'$X' to unlock"},
        {"[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]", K::Message, 0,
         "GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0"},
        {"Grbl 1.1h ['$' for help]", K::Banner, 0, "1.1h"},
        {"GrblHAL 1.1f ['$' or '$HELP' for help]", K::Banner, 0, "1.1f"},
        {"$110=500.000", K::Setting, 110, ""},
        {"error:", K::Other, 0, "error:"},
        {"okay", K::Other, 0, "okay"},
    };
    for (const Case& c : cases) {
        const GrblReply reply = ClassifyGrblLine(c.line);
        EXPECT_EQ(reply.kind, c.kind) << c.line;
        EXPECT_EQ(reply.code, c.code) << c.line;
        EXPECT_EQ(reply.text, c.text) << c.line;
    }
    EXPECT_EQ(ClassifyGrblLine("$110=500.000").value, 500.0);
}

TEST(GrblReply, KnowsWhichVersionsAreGrbl11) {
    // Versions from 1.1 upward pass, including 1.2 and 3.7; lower, empty, non-numeric or
    // minor-less versions fail.
    for (const char* usable : {"1.1h", "1.1", "1.1f", "1.2", "3.7"})
        EXPECT_TRUE(IsGrblVersionUsable(usable)) << usable;
    for (const char* old : {"0.9j", "1.0c", "", "x.y", "1"})
        EXPECT_FALSE(IsGrblVersionUsable(old)) << old;
}

TEST(GrblTexts, NameErrorsAlarmsAndStatesInGrblsWords) {
    EXPECT_EQ(GrblErrorText(20), "error:20 (Unsupported or invalid g-code command found in block)");
    // A code without a known description stays in its bare form.
    EXPECT_EQ(GrblErrorText(99), "error:99");
    EXPECT_EQ(GrblAlarmText(2),
              "ALARM:2 (Soft limit: G-code motion target exceeds machine travel; machine "
              "position retained, the alarm may be safely unlocked)");
    // The part before the colon picks the description, so "Hold:0" and "Door:1" are described,
    // while an unknown state comes back unchanged.
    EXPECT_EQ(GrblStateText("Hold:0"), "Hold (ready to resume)");
    EXPECT_EQ(GrblStateText("Alarm"), "Alarm (locked: unlock or home it)");
    EXPECT_EQ(GrblStateText("Check"), "Check (check mode: nothing moves)");
    EXPECT_EQ(GrblStateText("Door:1"), "Door (machine stopped, door ajar)");
    EXPECT_EQ(GrblStateText("Mystery"), "Mystery");
    // 65400 ms is 65 whole seconds, shown as 1:05; 3723000 ms is 1 h 2 min 3 s, so hours appear as
    // 1:02:03.
    EXPECT_EQ(FormatDuration(std::chrono::milliseconds(65400)), "1:05");
    EXPECT_EQ(FormatDuration(std::chrono::milliseconds(3723000)), "1:02:03");
}

TEST(PrepareGrblProgram, StripsCommentsAndBlanksAndFindsThePauses) {
    std::string refusal;
    const auto lines = PrepareGrblProgram(
        "G17 G21 G40 G54 G90 G94\r\n"
        "( GCode for PCB Drilling of file 'a?b!.drl' )\r\n"
        "\r\n"
        "M5\r\n"
        "M0 (T2 Drill 0.800 mm)\r\n"
        "G00 X1 Y2 ; to the first hole\n"
        "T3 M00 G4 P1\n"
        "M01\n"
        "G0X1\rG0X2\n",
        refusal);
    ASSERT_TRUE(lines) << refusal;
    std::vector<std::string> texts;
    for (const GrblProgramLine& line : *lines)
        texts.push_back(std::to_string(line.number) + " " + line.text);
    EXPECT_THAT(texts, ElementsAre("1 G17G21G40G54G90G94", "4 M5", "5 M0", "6 G00X1Y2",
                                   "7 T3M00G4P1", "8 M01", "9 G0X1", "9 G0X2"));
    const GrblProgramLine& toolChange = (*lines)[2];
    EXPECT_TRUE(toolChange.pause);
    EXPECT_EQ(toolChange.afterPause, "");
    EXPECT_EQ(toolChange.note, "T2 Drill 0.800 mm");
    EXPECT_EQ(toolChange.original, "M0 (T2 Drill 0.800 mm)");
    EXPECT_TRUE((*lines)[4].pause);
    // M00 also counts as a pause, and the rest of the line, minus M00, is kept in afterPause.
    EXPECT_EQ((*lines)[4].afterPause, "T3G4P1");
    EXPECT_FALSE((*lines)[5].pause);  // the optional stop is grbl's to ignore
    EXPECT_EQ((*lines)[3].note, "to the first hole");
}

TEST(PrepareGrblProgram, RefusesWhatGrblWouldMisread) {
    struct Case {
        std::string program;
        const char* refusal;
    };
    // "G4 P" plus 77 ones is "G4P" plus 77 after stripping, 80 characters, one over the limit.
    const Case cases[] = {
        {"G0 X1\nG0 X1 ?\n", "Line 2 holds '?', which grbl takes as a real-time command"},
        {"G0 X1 !\n", "Line 1 holds '!', which grbl takes as a real-time command"},
        {"G0 X\xc3\xa9\n", "Line 1 holds a byte that is not plain ASCII"},
        {"G4 P" + std::string(77, '1') + "\n",
         "Line 1 is longer than the 79 characters grbl takes"},
    };
    for (const Case& c : cases) {
        std::string refusal;
        EXPECT_FALSE(PrepareGrblProgram(c.program, refusal));
        EXPECT_EQ(refusal, c.refusal);
    }
    // Within the limit once blanks and comments are gone.
    std::string refusal;
    // After the space and comment are stripped this is exactly 79 characters, so length is counted
    // after stripping and 79 itself is accepted.
    EXPECT_TRUE(PrepareGrblProgram("G4 P" + std::string(76, '1') + " (comment)  \n", refusal));
}

TEST(PrepareGrblLine, StripsAnMdiLineAndRefusesControlCharacters) {
    std::string refusal;
    // Spaces and the comment go, but numbers keep their digits as written.
    EXPECT_EQ(PrepareGrblLine("G0 X1.00000 Y-2.00000 (go)", refusal), "G0X1.00000Y-2.00000");
    EXPECT_FALSE(PrepareGrblLine("G0 X1\nG0 X9", refusal));
    EXPECT_EQ(refusal, "refused text with a control character");
    EXPECT_FALSE(PrepareGrblLine("G0 X1 ~", refusal));
    EXPECT_EQ(refusal, "refused a line holding '~', which grbl takes as a real-time command");
}

// Chunks may split anywhere, even inside "ok". The empty line between two CRLFs is dropped, and a
// '\r' ending one chunk pairs with the '\n' starting the next.
TEST(GrblLineSplitter, JoinsPiecesAndDropsCarriageReturns) {
    GrblLineSplitter splitter;
    std::vector<std::string> lines;
    splitter.add("o", lines);
    splitter.add("k\r\n<Idle|MPos:0", lines);
    splitter.add(".000,0.000,0.000|FS:0,0>\r\n\r\nerror:9\r", lines);
    splitter.add("\n", lines);
    EXPECT_THAT(lines, ElementsAre("ok", "<Idle|MPos:0.000,0.000,0.000|FS:0,0>", "error:9"));
}

}  // namespace
}  // namespace holvane
