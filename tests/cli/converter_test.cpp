#include "cli/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "support/scratch_dir.h"

namespace holvane {
namespace {

struct ConverterRun {
    int status;
    std::string out;
    std::string err;
};

ConverterRun Convert(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunConverter(args, out, err);
    return {status, out.str(), err.str()};
}

class ConverterTest : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path();
    std::string write(const std::string& name, const std::string& bytes) {
        return scratch.write(name, bytes);
    }
};

TEST_F(ConverterTest, DumpsEveryRecordAndASummary) {
    const std::string path = write("demo.drl",
                                   "M48\nMETRIC\nT1C0.8\n%\nX1.5Y-2.\nT1\nX10.25Y20.0\n"
                                   "G00X0.Y0.\nM15\nG01X30.0\nM16\nT7\nM30\n");
    const ConverterRun run = Convert({"--dump", path});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.out,
              "hit\t4\t-\t-\t1.5\t-2\t-\n"
              "hit\t6\t1\t0.8\t10.25\t20\t-\n"
              "route\t7\t1\t0.8\t0\t0\t0\n"
              "route\t9\t1\t0.8\t30\t0\t1\n"
              "units\tmm\ttools\t1\tholes\t2\troutes\t2\tformat\t4:2\tzeros\tdecimal\tdeclared\n");
    EXPECT_EQ(run.err, "Line 11: Unknown tool '7'\n");
}

TEST_F(ConverterTest, RefusesMissingFilesAndBadArguments) {
    const ConverterRun missing = Convert({"--dump", (dir / "nope.drl").string()});
    EXPECT_EQ(missing.status, kExitFailure);
    EXPECT_THAT(missing.err, ::testing::HasSubstr("nope.drl"));
    EXPECT_TRUE(missing.out.empty());

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--dump"}, {"--bogus", "x.drl"}, {"--dump", "a", "b"}}) {
        const ConverterRun run = Convert(args);
        EXPECT_EQ(run.status, kExitFailure);
        EXPECT_THAT(run.err, ::testing::HasSubstr("usage"));
    }
}

constexpr const char* kSmallBoard =
    "M48\nMETRIC\nT1C0.8\nT2C2.0\n%\nT1\nX10.0Y20.0\nT2\nG00X0.Y0.\nM15\nG01X30.0\nM16\nM30\n";

TEST_F(ConverterTest, WritesTheProgramToAFileOrStandardOutput) {
    const std::string drill = write("board.drl", kSmallBoard);
    const std::string config = (dir / "Config.xml").string();
    const std::string output = (dir / "board.ngc").string();

    const ConverterRun toStdout = Convert({"-c", config, drill});
    EXPECT_EQ(toStdout.status, kExitOk);
    // The reason is the XML library's own words.
    EXPECT_THAT(toStdout.err, ::testing::StartsWith("Failed to open configuration file '" + config +
                                                    "'\nReason: "));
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
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST_F(ConverterTest, TakesTheOrderAndPrintsTheEstimate) {
    // Tool 2 (0.8 mm) comes after tool 1 (1.0 mm) in the file.
    const std::string drill =
        write("two.drl", "M48\nMETRIC\nT1C1.0\nT2C0.8\n%\nT1\nX10.0Y0.0\nT2\nX0.0Y0.0\nM30\n");
    const std::string config = write("Config.xml", "<configuration><AppConfig/></configuration>");
    const std::string newConfig = (dir / "none.xml").string();
    auto firstTool = [](const std::string& program) {
        return program.substr(program.find("\nT") + 1, 2);
    };
    EXPECT_EQ(firstTool(Convert({"-c", config, drill}).out), "T1");     // no order: as in the file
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
    EXPECT_EQ(Convert({"--rotate", "", drill}).status, kExitFailure);  // no number is not 0
}

}  // namespace
}  // namespace holvane
