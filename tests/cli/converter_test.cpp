/*
 * Tests the holvane-gcode converter by calling RunConverter in process with string streams for its
 * output and errors, on inputs written into a scratch folder. Each test checks the exit status and
 * the exact text on both streams: the --dump record listing and its summary, how the number format
 * is chosen, the program written to standard output, a file or a pipe, settings read from
 * Config.xml, tool and dialect choices, matrices, flips and turns. Pad fitting is compared line
 * for line with the window's own Registration and BuildGCodeProgram, and every failure must leave
 * no program behind and print one clear message.
 */
#include "cli/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/number_text.h"
#include "gcode/gcode_program.h"
#include "gcode/grbl_dialect.h"
#include "gcode/program_file.h"
#include "job/nc_drill_reader.h"
#include "registration/located_points.h"
#include "settings/app_config.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"
#include "view/board_view.h"

namespace holvane {
namespace {

struct ConverterRun {
    int status;
    std::string out;
    std::string err;
};

// Nothing reaches the real standard output or error; both are returned as strings.
ConverterRun Convert(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunConverter(args, out, err);
    return {status, out.str(), err.str()};
}

class ConverterTest : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    // Declared after scratch, so the folder it refers to already exists when it is bound.
    const std::filesystem::path& dir = scratch.path();
    std::string write(const std::string& name, const std::string& bytes) {
        return scratch.write(name, bytes);
    }
};

TEST_F(ConverterTest, DumpsEveryRecordAndASummary) {
    // Lines count from 0 in both the dump and the warning: the first hit, X1.5Y-2., is the fifth
    // line and is listed as 4, and T7 is listed as 11.
    const std::string path = write("demo.drl",
                                   "M48\nMETRIC\nT1C0.8\n%\nX1.5Y-2.\nT1\nX10.25Y20.0\n"
                                   "G00X0.Y0.\nM15\nG01X30.0\nM16\nT7\nM30\n");
    const ConverterRun run = Convert({"--dump", path});
    EXPECT_EQ(run.status, kExitOk);
    // Fields: kind, line, tool, diameter, x, y, and a last field that is 0 for the G00 move and 1
    // for the G01 one. The first hit has no tool, since no T line precedes it. The G01 line keeps
    // Y 0 from the previous position, and -2. is written as -2.
    EXPECT_EQ(run.out,
              "hit\t4\t-\t-\t1.5\t-2\t-\n"
              "hit\t6\t1\t0.8\t10.25\t20\t-\n"
              "route\t7\t1\t0.8\t0\t0\t0\n"
              "route\t9\t1\t0.8\t30\t0\t1\n"
              "units\tmm\ttools\t1\tholes\t2\troutes\t2\tformat\t4:2\tzeros\tdecimal\tdeclared\n");
    // An undefined tool only warns; the holes after it keep the current tool.
    EXPECT_EQ(run.err, "Line 11: Unknown tool '7'; the holes after it stay with tool 1 (0.8 mm)\n");
}

TEST_F(ConverterTest, RefusesMissingFilesAndBadArguments) {
    const std::string nope = (dir / "nope.drl").string();
    const ConverterRun missing = Convert({"--dump", nope});
    EXPECT_EQ(missing.status, kExitFailure);
#ifndef _WIN32
    // The system's own error text is checked only outside Windows; elsewhere only the file name is
    // required.
    EXPECT_EQ(missing.err,
              "holvane-gcode: cannot open drill file '" + nope + "': No such file or directory\n");
#endif
    EXPECT_THAT(missing.err, ::testing::HasSubstr("nope.drl"));
    EXPECT_TRUE(missing.out.empty());
    const ConverterRun folder = Convert({dir.string()});
    EXPECT_EQ(folder.status, kExitFailure);
    EXPECT_EQ(folder.err,
              "holvane-gcode: cannot open drill file '" + dir.string() + "': is a directory\n");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--dump"}, {"--bogus", "x.drl"}, {"--dump", "a", "b"}}) {
        const ConverterRun run = Convert(args);
        EXPECT_EQ(run.status, kExitFailure);
        EXPECT_THAT(run.err, ::testing::HasSubstr("usage"));
    }
}

TEST_F(ConverterTest, ReadsWithTheChosenFormatAndSaysWhereTheFormatCameFrom) {
    // The coordinates carry no decimal point, so the format decides them: X012000 in 3:3 is
    // 012.000, 12; in 2:4 it is 01.2000, 1.2.
    const std::string drill =
        "T1C0.8\nX012000Y010000\nX024000Y030000\nX036000Y010000\nX048000Y030000\n";
    const std::string declared = write("declared.drl", "M48\nMETRIC,TZ,000.000\n%\n" + drill);
    std::filesystem::create_directories(dir / "allegro");
    write("allegro/nc_param.txt", "INTEGER-PLACES 3\nDECIMAL-PLACES 3\nOUTPUT-UNITS METRIC\n");
    // No header here: the nc_param.txt beside the file gives 3:3, and the summary names it as the
    // format's source.
    const std::string beside = write("allegro/board.drl", drill);
    struct Case {
        std::vector<std::string> args;
        const char* firstHit;
        const char* summary;  // from "units"
    };
    const Case cases[] = {
        {{declared},
         "12\t10",
         "mm\ttools\t1\tholes\t4\troutes\t0\tformat\t3:3\tzeros\ttz\tdeclared"},
        {{"--format", "in:2:4:lz", declared},
         "1.2\t1",
         "in\ttools\t1\tholes\t4\troutes\t0\tformat\t2:4\tzeros\tlz\toverride"},
        {{beside},
         "12\t10",
         "mm\ttools\t1\tholes\t4\troutes\t0\tformat\t3:3\tzeros\tlz\tnc_param.txt"},
        {{"--format", "IN:2:4:TZ", beside},
         "1.2\t1",
         "in\ttools\t1\tholes\t4\troutes\t0\tformat\t2:4\tzeros\ttz\toverride"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--dump"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ConverterRun run = Convert(args);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, kExitOk);
        EXPECT_THAT(run.out,
                    ::testing::HasSubstr(std::string("\t1\t0.8\t") + c.firstHit + "\t-\n"));
        EXPECT_THAT(run.out, ::testing::EndsWith(std::string("units\t") + c.summary + "\n"));
    }
    // Refused are: empty text, missing parts, an unknown unit, zero integer places, ten decimal
    // places, an unknown zero rule, an extra part and a word for a number.
    for (const char* bad : {"", "in", "in:2:4", "cm:2:4:lz", "in:0:4:lz", "in:2:10:lz", "in:2:4:kz",
                            "in:2:4:lz:1", "in:decimal:2"}) {
        SCOPED_TRACE(bad);
        const ConverterRun run = Convert({"--dump", "--format", bad, declared});
        EXPECT_EQ(run.status, kExitFailure);
        EXPECT_THAT(run.err, ::testing::StartsWith("holvane-gcode: option '--format' value '"));
        EXPECT_TRUE(run.out.empty());
    }
    // --format as the last argument has no value and fails.
    EXPECT_EQ(Convert({"--dump", declared, "--format"}).status, kExitFailure);
}

TEST_F(ConverterTest, RefusesAFileWithNothingToDrillOrRoute) {
    const std::string config = (dir / "Config.xml").string();
    // Plain text and a header with no hits both fail in program and dump mode, with the same
    // message and nothing on standard output.
    for (const char* text :
         {"Dear operator,\nplease drill the usual holes.\n", "M48\nMETRIC\nT1C0.8\n%\nM30\n"}) {
        SCOPED_TRACE(text);
        const std::string drill = write("letter.drl", text);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-c", config, drill}, {"--dump", drill}}) {
            const ConverterRun run = Convert(args);
            EXPECT_EQ(run.status, kExitFailure);
            EXPECT_EQ(run.err, "No drill hits or routes found in '" + drill + "'\n");
            EXPECT_TRUE(run.out.empty());
        }
    }
}

// Tool 1 drills one hole at (10, 20); tool 2 only routes from (0, 0) to (30, 0) between M15 and
// M16.
constexpr const char* kSmallBoard =
    "M48\nMETRIC\nT1C0.8\nT2C2.0\n%\nT1\nX10.0Y20.0\nT2\nG00X0.Y0.\nM15\nG01X30.0\nM16\nM30\n";

TEST_F(ConverterTest, WritesTheProgramToAFileOrStandardOutput) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string config = (dir / "Config.xml").string();
    const std::string output = (dir / "board.ngc").string();

    // The config file does not exist, so a note goes to the error stream and the defaults apply:
    // clearance Z10, depth Z-2.6, plunge F120, route feed F450, lines ending in CR LF.
    const ConverterRun toStdout = Convert({"-c", config, drill});
    EXPECT_EQ(toStdout.status, kExitOk);
    EXPECT_EQ(toStdout.err, "No Config.xml yet: using the default settings\n");
    EXPECT_EQ(toStdout.out,
              "G17 G21 G40 G54 G64 G90\r\n"
              "( GCode for PCB Drilling of file '" +
                  drill +
                  "' )\r\n"
                  "T1 M6 (Drill 0.800 mm)\r\n"
                  "G00 Z10.000\r\nG00 X10.000 Y20.000\r\nG01 Z-2.600 F120.000\r\nG00 Z10.000\r\n"
                  "T2 M6 (Router 2.000 mm)\r\n"
                  "G00 X0.000 Y0.000\r\nG00 Z10.000\r\nG01 Z-2.600 F120.000\r\n"
                  "G01 X30.000 Y0.000 F450.000\r\n"
                  "G00 Z10.000\r\nM00\r\r\n");

    const ConverterRun toFile = Convert({"--config", config, "--output", output, drill});
    EXPECT_EQ(toFile.status, kExitOk);
    EXPECT_TRUE(toFile.out.empty());
    // The file holds exactly the bytes written to standard output.
    EXPECT_EQ(test::ReadFileBytes(output), toStdout.out);
}

TEST_F(ConverterTest, UsesTheSettingsFlagsAndMatrix) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string config =
        write("Config.xml",
              "<configuration><AppConfig clearance=\"0.2\" drillDepth=\"-0.1\" "
              "plungeSpeed=\"5\" cannedDrill=\"True\" metric=\"False\" "
              "initString=\"G4 P0\"/></configuration>");
    // The settings are inches as typed; the millimetre board is converted.
    const ConverterRun canned = Convert({"-c", config, "--no-route", drill});
    EXPECT_EQ(canned.status, kExitOk);
    EXPECT_TRUE(canned.err.empty());
    EXPECT_THAT(canned.out, ::testing::HasSubstr("G4 P0\r\nT1 M6 (Drill 0.0315 in)\r\n"
                                                 "G81 X0.3937 Y0.7874 Z-0.1000 R0.2000 F5.0000\r\n"
                                                 "T2 M6 (Router 0.0787 in)\r\nG00 Z0.2000\r\nM00"));

    // A given mapping counts as a registration: it already gives the machine's units.
    const ConverterRun shifted =
        Convert({"-c", config, "--no-drill", "--matrix", "1,0,5,0,1,-3", drill});
    EXPECT_EQ(shifted.status, kExitOk);
    EXPECT_THAT(shifted.out, ::testing::HasSubstr("G00 X5.0000 Y-3.0000\r\n"));
    EXPECT_THAT(shifted.out, ::testing::Not(::testing::HasSubstr("G81")));
}

TEST_F(ConverterTest, TakesOnlyTheChosenTools) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string config = write("Config.xml", "<configuration/>");
    // Only tool 2's change appears; a list with a blank after the comma gives the same program as
    // no list.
    const ConverterRun routeOnly = Convert({"-c", config, "--tools", "2", drill});
    EXPECT_EQ(routeOnly.status, kExitOk);
    EXPECT_THAT(routeOnly.out, ::testing::Not(::testing::HasSubstr("T1 M6")));
    EXPECT_THAT(routeOnly.out, ::testing::HasSubstr("T2 M6"));
    const ConverterRun both = Convert({"-c", config, "--tools", "1, 2", drill});
    EXPECT_EQ(both.out, Convert({"-c", config, drill}).out);
    // An empty list, a word, a trailing comma, a fraction and a negative number are all refused.
    for (const char* bad : {"", "x", "1,", "1.5", "-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Convert({"-c", config, "--tools", bad, drill}).status, kExitFailure);
    }
}

TEST_F(ConverterTest, WritesGrblsDialectWhenAskedOrWhenTheControllerIsGrbl) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string plain = write("plain.xml",
                                    "<configuration><AppConfig spindleSpeed=\"9000\" "
                                    "cannedDrill=\"True\"/></configuration>");
    const std::string grbl =
        write("grbl.xml",
              "<configuration><AppConfig spindleSpeed=\"9000\" cannedDrill=\"True\"/>"
              "<Controller backend=\"grbl\" port=\"/dev/ttyACM0\"/></configuration>");
    // The Grbl program ends lines in LF alone, shortens the path in its comment, pauses with M0
    // for each tool instead of M6, starts the spindle with a 2 s dwell, ends with M5 M2, and
    // writes no G81 even though cannedDrill is set.
    const std::string expected =
        "G17 G21 G40 G54 G90 G94\n"
        "( GCode for PCB Drilling of file '" +
        CommentPath(drill, GrblCommentPathLength()) +
        "' )\n"
        "M5\nG00 Z10.000\nM0 (T1 Drill 0.800 mm)\nM3 S9000\nG4 P2\n"
        "G00 X10.000 Y20.000\nG01 Z-2.600 F120.000\nG00 Z10.000\n"
        "M5\nG00 Z10.000\nM0 (T2 Router 2.000 mm)\nM3 S9000\nG4 P2\n"
        "G00 X0.000 Y0.000\nG00 Z10.000\nG01 Z-2.600 F120.000\nG01 X30.000 Y0.000 F450.000\n"
        "G00 Z10.000\nM5\nM2\n";
    struct Case {
        std::vector<std::string> args;
        bool grbl;
    };
    // --dialect wins over the controller named in the config, so mach turns a Grbl config back to
    // the default program with G81.
    const Case cases[] = {
        {{"-c", plain, "--dialect", "grbl", drill}, true},
        {{"-c", grbl, drill}, true},
        {{"-c", grbl, "--dialect", "mach", drill}, false},
        {{"-c", plain, drill}, false},
    };
    for (const Case& c : cases) {
        const ConverterRun run = Convert(c.args);
        EXPECT_EQ(run.status, kExitOk);
        EXPECT_TRUE(run.err.empty()) << run.err;
        if (c.grbl) {
            EXPECT_EQ(run.out, expected);
        } else {
            EXPECT_THAT(run.out, ::testing::HasSubstr("T1 M6 (Drill 0.800 mm)\r\nG81 X10.000"));
        }
    }
    // An unknown dialect fails while the options are read, with no config given.
    const ConverterRun bad = Convert({"--dialect", "fanuc", drill});
    EXPECT_EQ(bad.status, kExitFailure);
    EXPECT_THAT(bad.err, ::testing::HasSubstr("option '--dialect' needs linuxcnc, mach or grbl"));
}

TEST_F(ConverterTest, FailsClearlyAndWritesNothing) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string config = write("Config.xml", "<configuration/>");
    const std::string output = (dir / "out.ngc").string();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"-c", config, "--matrix", "1,0,0,0,1", drill}, "six finite numbers"},
        {{"-c", config, "--matrix", "1,0,0,0,1,x", drill}, "six finite numbers"},
        {{"-c", config, "--matrix", "1,0,0,0,1,0,7", drill}, "six finite numbers"},
        {{"-c", config, "--matrix", "1,0,0,0,1,inf", drill}, "six finite numbers"},
        {{"-c", config, "-o"}, "needs a file"},
        {{"-c", config, "-o", output, "--matrix", "1e308,0,0,0,1,0", drill},
         "no program written: Line 6: the machine position is not a finite number"},
        {{"-c", config, "-o", (dir / "no" / "such" / "out.ngc").string(), drill}, "cannot write"},
        {{"-c", write("zero.xml", "<configuration><AppConfig clearance=\"0\"/></configuration>"),
          "-o", output, drill},
         "no program written: The clearance must be above 0 mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ConverterRun run = Convert(c.args);
        EXPECT_EQ(run.status, kExitFailure);
        EXPECT_THAT(run.err, ::testing::HasSubstr(c.message));
        EXPECT_TRUE(run.out.empty());
        // Each case, whatever failed, must leave out.ngc absent.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

#ifndef _WIN32
TEST_F(ConverterTest, AFullDiskLeavesTheOldProgramWhole) {
    // 300 hits make the program far larger than the 4096-byte limit.
    std::string board = "M48\nMETRIC\nT1C0.8\n%\nT1\n";
    for (int hit = 0; hit < 300; ++hit)
        board += "X" + std::to_string(hit) + ".Y0.\n";
    const std::string drill = write("board.drl", board + "M30\n");
    const std::string config = write("Config.xml", "<configuration/>");
    const std::string output = write("board.ngc", "the old program\r\n");
    ConverterRun run;
    {
        const test::FileSizeLimit full(4096);  // the program is about 20 kB
        run = Convert({"-c", config, "-o", output, drill});
    }
    EXPECT_EQ(run.status, kExitFailure);
    // The write fails with EFBIG, yet the old program is untouched and no other file is left in
    // the folder.
    EXPECT_EQ(run.err,
              "holvane-gcode: cannot write '" + output + "': " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(test::ReadFileBytes(output), "the old program\r\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("board.drl", "Config.xml", "board.ngc"));

    // With room, the program replaces the old one.
    run = Convert({"-c", config, "-o", output, drill});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_THAT(test::ReadFileBytes(output), ::testing::StartsWith("G17 G21"));
}

TEST_F(ConverterTest, WritesIntoAPipeInPlaceAndRefusesAFolder) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string config = write("Config.xml", "<configuration/>");
    const std::string expected = Convert({"-c", config, drill}).out;

    const std::string pipe = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The reader is opened first, without blocking, so the converter's open for writing finds a
    // reader and the program is written into the pipe itself.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ConverterRun run = Convert({"-c", config, "-o", pipe, drill});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    // One byte more than expected is read, so any extra output would show.
    std::string received(expected.size() + 1, '\0');
    const ssize_t got = ::read(reader, received.data(), received.size());
    ::close(reader);
    received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(received, expected);
    // The pipe is still a pipe, not replaced by a regular file.
    EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);

    const std::string folder = (dir / "folder.ngc").string();
    std::filesystem::create_directory(folder);
    const ConverterRun intoFolder = Convert({"-c", config, "-o", folder, drill});
    EXPECT_EQ(intoFolder.status, kExitFailure);
    EXPECT_EQ(intoFolder.err,
              "holvane-gcode: cannot write '" + folder + "': " + std::strerror(EISDIR) + "\n");
    // Writing into a folder fails with EISDIR and leaves the folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}
#endif

TEST_F(ConverterTest, TakesTheOrderAndPrintsTheEstimate) {
    // Tool 2 (0.8 mm) comes after tool 1 (1.0 mm) in the file.
    const std::string drill =
        write("two.drl", "M48\nMETRIC\nT1C1.0\nT2C0.8\n%\nT1\nX10.0Y0.0\nT2\nX0.0Y0.0\nM30\n");
    const std::string config = write("Config.xml", "<configuration><AppConfig/></configuration>");
    const std::string newConfig = (dir / "none.xml").string();
    auto firstTool = [](const std::string& program) {
        // The two characters after the first newline followed by T, such as "T1".
        return program.substr(program.find("\nT") + 1, 2);
    };
    EXPECT_EQ(firstTool(Convert({"-c", config, drill}).out), "T1");     // no order: as in the file
    // With no config file the order defaults to shortest, which puts tool 2 first; an existing
    // config with no order keeps the file's order.
    EXPECT_EQ(firstTool(Convert({"-c", newConfig, drill}).out), "T2");  // a new installation
    EXPECT_EQ(firstTool(Convert({"-c", config, "--order", "shortest", drill}).out), "T2");
    EXPECT_EQ(firstTool(Convert({"-c", newConfig, "--order", "file", drill}).out), "T1");
    EXPECT_EQ(Convert({"-c", config, "--order", "fastest", drill}).status, kExitFailure);

    // Two holes 10 mm apart: 10 mm across, two rises of 12.6 mm (the first plunge starts at a
    // height no line set), two plunges, two tool changes.
    const ConverterRun run = Convert({"-c", config, "--estimate", "-o", "/dev/null", drill});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.err,
              "Program: 2 holes in 2 tool groups, 0 routed paths; rapid travel 0.01 m; about 2 min "
              "(rapid 1500 mm/min, 60 s a tool change)\n");
}

TEST_F(ConverterTest, FlipsAndRotatesLikeTheWindow) {
    const std::string drill =
        write("box.drl", "M48\nMETRIC\n%\nX0.Y0.\nX100.Y25.\nX100.Y50.\nM30\n");
    struct Case {
        std::vector<std::string> options;
        const char* secondHit;  // the record read at (100, 25)
    };
    // Flip and turn act about the box's centre (50, 25): flip sends (100, 25) to (0, 25); a
    // quarter turn sends it, relative (50, 0), to (0, 50), that is (50, 75); four turns, or a flip
    // with a half turn, bring it back.
    const Case cases[] = {
        {{}, "100\t25"},
        {{"--flip"}, "0\t25"},
        {{"--rotate", "1"}, "50\t75"},
        {{"--rotate", "4"}, "100\t25"},
        {{"--flip", "--rotate", "2"}, "100\t25"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--dump", drill});
        const ConverterRun run = Convert(args);
        ASSERT_EQ(run.status, kExitOk);
        // Quarter turns leave rounding noise below 1e-12; compare the rounded dump.
        std::istringstream lines(run.out);
        std::string line;
        // The first line is the hit at (0, 0); the second is the one at (100, 25), with x and y in
        // fields 4 and 5.
        std::getline(lines, line);
        std::getline(lines, line);
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 7u);
        const std::string rounded = std::to_string(std::lround(std::stod(fields[4]))) + "\t" +
                                    std::to_string(std::lround(std::stod(fields[5])));
        EXPECT_EQ(rounded, c.secondHit) << ::testing::PrintToString(c.options);
    }
    EXPECT_EQ(Convert({"--rotate", "1.5", drill}).status, kExitFailure);
    EXPECT_EQ(Convert({"--rotate", drill}).status, kExitFailure);
    // Fractional turns, a missing value and an empty value all fail.
    EXPECT_EQ(Convert({"--rotate", "", drill}).status, kExitFailure);  // no number is not 0
}

TEST_F(ConverterTest, FitsPadsAsTheWindowDoes) {
    const std::string drill = write("pads.drl",
                                    "M48\nMETRIC\nT1C0.8\n%\nT1\nX2.54Y3.81\nX60.96Y5.08\n"
                                    "X58.42Y40.64\nX5.08Y38.1\nX30.48Y20.32\nM30\n");
    const std::string config = write("Config.xml", "<configuration/>");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<int> records;  // the located pads
    };
    const Case cases[] = {
        {"one pad", {}, {1}},
        {"two pads, flipped", {"--flip"}, {0, 2}},
        {"two pads, turned, rigid", {"--rotate", "1", "--rigid"}, {3, 1}},
        {"three pads", {}, {0, 1, 3}},
        {"five pads, turned twice", {"--rotate", "2"}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCJob job;
        ASSERT_TRUE(NCDrillReader(nullptr).readFile(job, drill));
        // The options are read by position, which fits only the shapes used in these cases.
        const bool flip = !c.options.empty() && c.options[0] == "--flip";
        const int turns = c.options.size() > 1 ? std::stoi(c.options[1]) : 0;
        if (flip || turns != 0)
            TransformRecords(job, 90.0 * turns, flip);

        // The window: Locate on each pad against readouts of a board turned by 2 degrees and
        // read with a little error.
        Registration registration;
        registration.resetForNewJob();
        const bool rigid =
            std::find(c.options.begin(), c.options.end(), "--rigid") != c.options.end();
        registration.setFitOptions({rigid, job.fileMetric, true});
        std::string padsFile = "# bx by mx my\n";
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const NCCoord* pad = job.coords()[c.records[i]];
            // The readouts turn the board about 2 degrees (cos 0.99939, sin 0.0349) and shift it
            // by (100, 50); odd pads add 0.003 to x, and pads 1 and 2 take 0.002 and 0.004 from y.
            const double x = 100 + 0.99939 * pad->x - 0.0349 * pad->y + 0.003 * (i % 2);
            const double y = 50 + 0.0349 * pad->x + 0.99939 * pad->y - 0.002 * (i % 3);
            registration.locate(pad, x, y);
            // Each pads-file line holds the board point, then the machine point, with CR LF
            // endings, after a comment line.
            padsFile += FormatShortest(pad->x) + " " + FormatShortest(pad->y) + "  " +
                        FormatShortest(x) + " " + FormatShortest(y) + "\r\n";
        }
        ASSERT_EQ(registration.locatedPoints().size(), c.records.size());
        // Default settings, as the empty Config.xml given to the converter yields.
        ProgramBuild window =
            BuildGCodeProgram(job, AppConfig(), true, true, drill, registration.mapping());
        ToProgramFileBytes(window.text);
        std::string report;
        for (const std::string& line : registration.fitReport(0.05))
            report += line + "\n";

        // The converter, with the same pads in a file.
        std::vector<std::string> args = {"-c", config, "--pads", write("pads.txt", padsFile)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(drill);
        const ConverterRun run = Convert(args);
        EXPECT_EQ(run.status, kExitOk);
        // The converter must produce the window's exact program and write its fit report to the
        // error stream.
        EXPECT_EQ(run.out, window.text);
        EXPECT_EQ(run.err, report);
        EXPECT_THAT(run.err, ::testing::StartsWith("Fit to "));
    }
}

TEST_F(ConverterTest, RefusesABadPadsFile) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string config = write("Config.xml", "<configuration/>");
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += std::to_string(i) + " " + std::to_string(i * i) + " 1 2\n";
    const std::string padsFile = (dir / "pads.txt").string();
    const std::string name = "holvane-gcode: pads file '" + padsFile + "'";
    struct Case {
        const char* name;
        std::optional<std::string> pads;  // none: no file
        std::string message;
    };
    const Case cases[] = {
        // The system's own words follow.
        {"missing", std::nullopt, "holvane-gcode: cannot read pads file '" + padsFile + "': "},
        {"three numbers", "1 2 3 4\n\n5 6 7\n",
         name + " line 3: expected four numbers: bx by mx my\n"},
        {"a word", "1 2 3 x4\n", name + " line 1: expected four numbers: bx by mx my\n"},
        {"a comma", "1,5 2 3 4\n", name + " line 1: expected four numbers: bx by mx my\n"},
        {"no pads", "# nothing yet\n\n", name + " holds no pads\n"},
        {"seventeen pads", seventeen, name + " holds more than 16 pads\n"},
        {"one board point twice", "1 2 3 4\n1 2 5 6\n",
         name + ": singular matrix: the pads are at one board point; locate a pad away from it\n"},
        {"on one line", "0 0 0 0\n1 1 1 1\n2 2 2 2\n",
         name + ": singular matrix: the pads lie nearly on one line; locate a pad away from that "
                "line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a pads file, so the missing case really has none.
        std::filesystem::remove(padsFile);
        if (c.pads)
            write("pads.txt", *c.pads);
        const ConverterRun run = Convert({"-c", config, "--pads", padsFile, drill});
        EXPECT_EQ(run.status, kExitFailure);
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);  // one line
        EXPECT_TRUE(run.out.empty());
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--pads", padsFile, "--matrix", "1,0,0,0,1,0", drill},
          {"--rigid", drill},
          {drill, "--pads"}}) {
        const ConverterRun run = Convert(args);
        EXPECT_EQ(run.status, kExitFailure);
        EXPECT_THAT(run.err, ::testing::HasSubstr("usage"));
    }
}

}  // namespace
}  // namespace holvane
