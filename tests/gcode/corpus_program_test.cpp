#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "gcode/gcode_program.h"
#include "job/corpus_table.h"
#include "job/reader_test_support.h"

// Programs made from real routed and slotted files cut every slot and path: each run of cuts
// is preceded by a plunge, every cut happens below the surface, and each run ends where the
// slot or path ends.

namespace holvane {
namespace {

// The end of every run of cutting points in the job, as the program writes them.
std::vector<std::string> ExpectedRunEnds(const NCJob& job, const AppConfig& settings) {
    std::vector<std::string> ends;
    bool previousDown = false;
    for (const NCCoord* record : job.coords()) {
        const auto* point = dynamic_cast<const NCRoute*>(record);
        const bool down = point && point->toolDown;
        if (down) {
            std::string words = "X";
            words += FormatValue(record->x, settings.metric, job.fileMetric);
            words += " Y";
            words += FormatValue(record->y, settings.metric, job.fileMetric);
            if (previousDown) {
                ends.back() = words;
            } else {
                ends.push_back(words);
            }
        }
        previousDown = down;
    }
    return ends;
}

// Reads the program back: the end of each run of cut lines, checking that every cut happens
// after a plunge with no retract since.
std::vector<std::string> ProgramRunEnds(const std::string& program, int& cutsInTheAir) {
    std::vector<std::string> ends;
    std::istringstream lines(program);
    bool below = false;
    bool inRun = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("G01 Z", 0) == 0) {
            below = true;
            inRun = false;
        } else if (line.rfind("G00", 0) == 0 || line.rfind("G81", 0) == 0) {
            if (line.rfind("G00 Z", 0) == 0 || line.rfind("G81", 0) == 0)
                below = false;
            inRun = false;
        } else if (line.rfind("G01 X", 0) == 0) {
            if (!below)
                ++cutsInTheAir;
            const std::string words = line.substr(4, line.find(" F") - 4);
            if (inRun) {
                ends.back() = words;
            } else {
                ends.push_back(words);
                inRun = true;
            }
        }
    }
    return ends;
}

void CheckRoutes(const std::string& path) {
    const auto read = test::ReadDrillFile(path);
    const test::RouteRuns runs = test::CountRouteRuns(*read.job);
    if (runs.slots + runs.paths == 0)
        return;
    for (const bool canned : {false, true}) {
        SCOPED_TRACE(canned ? "canned cycle" : "explicit moves");
        AppConfig settings;
        settings.cannedDrill = canned;
        const ProgramBuild build =
            BuildGCodeProgram(*read.job, settings, true, true, path, MachineMapping{});
        ASSERT_FALSE(build.refusal);
        int cutsInTheAir = 0;
        const std::vector<std::string> ends = ProgramRunEnds(build.text, cutsInTheAir);
        EXPECT_EQ(cutsInTheAir, 0);
        EXPECT_EQ(ends.size(), static_cast<std::size_t>(runs.slots + runs.paths));
        EXPECT_EQ(ends, ExpectedRunEnds(*read.job, settings));
    }
}

// In the shortest order every slot and path is still cut whole, in its own direction, once.
void CheckRoutesInTheShortestOrder(const std::string& path) {
    const auto read = test::ReadDrillFile(path);
    const test::RouteRuns runs = test::CountRouteRuns(*read.job);
    if (runs.slots + runs.paths == 0)
        return;
    for (const bool canned : {false, true}) {
        SCOPED_TRACE(canned ? "canned cycle" : "explicit moves");
        AppConfig settings;
        settings.cannedDrill = canned;
        settings.order = DrillOrder::Shortest;
        settings.retract = 1;
        const ProgramBuild build =
            BuildGCodeProgram(*read.job, settings, true, true, path, MachineMapping{});
        ASSERT_FALSE(build.refusal);
        int cutsInTheAir = 0;
        std::vector<std::string> ends = ProgramRunEnds(build.text, cutsInTheAir);
        std::vector<std::string> expected = ExpectedRunEnds(*read.job, settings);
        std::sort(ends.begin(), ends.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cutsInTheAir, 0);
        EXPECT_EQ(ends, expected);
    }
}

class CorpusPrograms : public ::testing::TestWithParam<test::CorpusFile> {};

TEST_P(CorpusPrograms, CutEverySlotAndPath) {
    const std::filesystem::path path = std::filesystem::path(HOLVANE_CORPUS_DIR) / GetParam().path;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "the corpus is not here: " << path;
    CheckRoutes(path.string());
    CheckRoutesInTheShortestOrder(path.string());
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusPrograms, ::testing::ValuesIn(test::kCorpus),
                         [](const auto& info) { return test::CorpusTestName(info.param); });

TEST(KeptPrograms, CutEverySlotAndPath) {
    for (const char* file :
         {"nrfmicro-PTH.drl", "test_project_DRILLS-PTH.drl", "test_project_DRILLS-NPTH.drl"}) {
        SCOPED_TRACE(file);
        CheckRoutes(std::string(HOLVANE_TEST_DATA_DIR) + "/" + file);
        CheckRoutesInTheShortestOrder(std::string(HOLVANE_TEST_DATA_DIR) + "/" + file);
    }
}

}  // namespace
}  // namespace holvane
