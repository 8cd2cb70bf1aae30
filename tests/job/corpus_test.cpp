#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "job/corpus_table.h"
#include "job/reader_test_support.h"

// Every file of the shared corpus of real drill files, read as several independent readers
// agree (counts and, where they agree on them, hole positions). Skips where the corpus is not.

namespace holvane {
namespace {

class Corpus : public ::testing::TestWithParam<test::CorpusFile> {};

TEST_P(Corpus, ReadsTheFileAsOtherReadersAgree) {
    const test::CorpusFile& file = GetParam();
    const std::filesystem::path path = std::filesystem::path(HOLVANE_CORPUS_DIR) / file.path;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "the corpus is not here: " << path;
    bool opened = false;
    const auto r = test::ReadDrillFile(path.string(), &opened);
    ASSERT_TRUE(opened);
    if (file.known) {
        // Cannot be read right from the file alone; recorded so the list stays honest.
        RecordProperty("known", file.known);
        return;
    }
    const test::RouteRuns runs = test::CountRouteRuns(*r.job);
    EXPECT_EQ(r.job->fileMetric, file.metric);
    EXPECT_EQ(r.job->toolCount(), file.tools);
    EXPECT_EQ(r.job->holeCount(), file.holes);
    EXPECT_EQ(runs.slots, file.slots);
    EXPECT_EQ(runs.paths, file.paths);
    if (!std::isnan(file.firstX)) {
        ASSERT_FALSE(r.job->coords().empty());
        EXPECT_NEAR(r.at(0).x, file.firstX, 1e-9);
        EXPECT_NEAR(r.at(0).y, file.firstY, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(test::kCorpus),
                         [](const auto& info) { return test::CorpusTestName(info.param); });

}  // namespace
}  // namespace holvane
