#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "job/corpus_table.h"
#include "job/reader_test_support.h"
#include "settings/app_config.h"
#include "support/scratch_dir.h"

// Generated programs fed to LinuxCNC's own interpreter (rs274, from Debian's linuxcnc-uspace):
// every line up to and including "M00" must be interpreted. Its only complaint may be the
// missing program end after "M00", which LinuxCNC accepts when it runs such a program.

namespace holvane {
namespace {

std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

int CountLinesStartingWith(const std::vector<std::string>& lines, std::string_view start) {
    int count = 0;
    for (const auto& line : lines)
        count += line.rfind(start, 0) == 0;
    return count;
}

int CountContaining(const std::vector<std::string>& lines, std::string_view part) {
    int count = 0;
    for (const auto& line : lines)
        count += line.find(part) != std::string::npos;
    return count;
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Rs274 : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (RunShell("command -v rs274 >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "rs274 (Debian's linuxcnc-uspace) is not installed";
        std::ofstream table(scratch.path() / "tools.tbl");
        for (int tool = 1; tool < 1000; ++tool)
            table << 'T' << tool << " P" << tool << " D0.1 ;\n";
    }

    // Converts the drill file with the settings, interprets the program, and checks that
    // rs274 ran it to "M00" with every feed move.
    void Check(const std::string& drillFile, const AppConfig& settings) {
        const auto dir = scratch.path();
        ASSERT_TRUE(SaveConfig(settings, nullptr, (dir / "Config.xml").string()));
        const std::string program = (dir / "program.ngc").string();
        ASSERT_EQ(
            RunShell(std::string(HOLVANE_GCODE_BINARY) + " -c " + (dir / "Config.xml").string() +
                     " -o " + program + " " + drillFile + " 2>/dev/null"),
            0);
        // LinuxCNC's interpreter itself now and then dies of a signal (a bus error, seen only
        // while the machine was loaded); that is its fault, not the program's, so it runs again.
        int status = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            status = RunShell("cd " + dir.string() + " && rs274 -t tools.tbl -g " + program +
                              " canon.txt </dev/null >out.txt 2>err.txt");
            if (status <= 128)
                break;
        }
        const auto complaints = TextLines(test::ReadFileBytes(dir / "err.txt"));
        for (const auto& line : complaints) {
            EXPECT_THAT(line,
                        ::testing::AnyOf("executing",
                                         "File ended with no percent sign or program end", "M00"));
        }
        EXPECT_LE(status, 1);
        const auto canon = TextLines(test::ReadFileBytes(dir / "canon.txt"));
        EXPECT_EQ(CountContaining(canon, "PROGRAM_STOP()"), 1);
        if (!settings.cannedDrill) {
            const auto lines = TextLines(test::ReadFileBytes(program));
            EXPECT_EQ(CountContaining(canon, "STRAIGHT_FEED("),
                      CountLinesStartingWith(lines, "G01"));
            EXPECT_EQ(CountContaining(canon, "CHANGE_TOOL("), CountLinesStartingWith(lines, "T"));
        }
    }

    test::ScratchDir scratch;
};

TEST_P(Rs274, InterpretsExplicitMovesAndTheCannedCycle) {
    const std::string file = std::string(HOLVANE_SOURCE_DIR) + "/" + GetParam();
    AppConfig settings;
    {
        SCOPED_TRACE("explicit moves, millimetres");
        Check(file, settings);
    }
    settings.cannedDrill = true;
    {
        SCOPED_TRACE("canned cycle, millimetres");
        Check(file, settings);
    }
    for (const char* cycle : {"G82 P0.5", "G83 Q0.5", "G73 Q0.3"}) {
        settings.cannedCode = cycle;
        SCOPED_TRACE(cycle);
        Check(file, settings);
    }
    settings.cannedCode = "G81";
    settings.metric = false;  // the settings in inches, as an operator types them
    settings.clearance = 0.4;
    settings.drillDepth = -0.1;
    settings.plungeSpeed = 5;
    settings.routeSpeed = 18;
    {
        SCOPED_TRACE("canned cycle, inches");
        Check(file, settings);
    }
    settings.cannedDrill = false;
    settings.routeStepping = true;
    settings.routeStep = 0.03;
    {
        SCOPED_TRACE("explicit moves and routes in passes, inches");
        Check(file, settings);
    }
    settings.order = DrillOrder::Shortest;
    settings.retract = 0.05;
    {
        SCOPED_TRACE("shortest order, retract, routes in passes, inches");
        Check(file, settings);
    }
}

// Every file of the shared corpus of real drill files, where it is here.
class Rs274Corpus : public Rs274 {};

TEST_P(Rs274Corpus, InterpretsTheProgramOfEveryCorpusFile) {
    const std::filesystem::path path = std::filesystem::path(HOLVANE_CORPUS_DIR) / GetParam();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "the corpus is not here: " << path;
    if (test::ReadDrillFile(path.string()).job->coords().empty()) {
        // Nothing to drill or route (an empty NPTH file): no program, and the converter fails.
        const auto dir = scratch.path();
        EXPECT_EQ(
            RunShell(std::string(HOLVANE_GCODE_BINARY) + " -o " + (dir / "program.ngc").string() +
                     " " + path.string() + " 2>" + (dir / "err.txt").string()),
            2);
        EXPECT_THAT(
            test::ReadFileBytes(dir / "err.txt"),
            ::testing::EndsWith("No drill hits or routes found in '" + path.string() + "'\n"));
        EXPECT_FALSE(std::filesystem::exists(dir / "program.ngc"));
        return;
    }
    Check(path.string(), AppConfig());
    AppConfig passes;  // routed paths cut in three passes
    passes.routeStepping = true;
    passes.routeStep = 1;
    Check(path.string(), passes);
    AppConfig shortest;  // the shortest order, hits of one tool rising to 1 mm only
    shortest.order = DrillOrder::Shortest;
    shortest.retract = 1;
    {
        SCOPED_TRACE("shortest order, explicit moves");
        Check(path.string(), shortest);
    }
    shortest.cannedDrill = true;
    {
        SCOPED_TRACE("shortest order, canned cycle");
        Check(path.string(), shortest);
    }
}

std::vector<const char*> CorpusPaths() {
    std::vector<const char*> paths;
    for (const test::CorpusFile& file : test::kCorpus)
        paths.push_back(file.path);
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Rs274Corpus, ::testing::ValuesIn(CorpusPaths()),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Files, Rs274,
                         ::testing::Values("samples/demo-board.drl", "tests/data/nrfmicro-PTH.drl",
                                           "tests/data/detector_drill.txt",
                                           "tests/data/lasmo_ThruHolePlated.ncd",
                                           "tests/data/test_project_DRILLS-PTH.drl"));

}  // namespace
}  // namespace holvane
