#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "job/reader_test_support.h"

namespace holvane {
namespace {

// Real drill files with the counts and first positions that several independent readers agree
// on. Files kept in tests/data are always read; the rest only where the shared corpus exists.
struct RealFile {
    const char* path;  // under tests/data, or under the corpus when it has a folder
    bool metric;
    int tools;
    int holes;
    double firstX;
    double firstY;
};

std::filesystem::path Locate(const RealFile& file) {
    const std::filesystem::path path(file.path);
    return path.has_parent_path() ? std::filesystem::path(HOLVANE_CORPUS_DIR) / path
                                  : std::filesystem::path(HOLVANE_TEST_DATA_DIR) / path;
}

void CheckRealFile(const RealFile& file) {
    SCOPED_TRACE(file.path);
    const std::filesystem::path path = Locate(file);
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << "not here: " << path;
    }
    bool opened = false;
    const auto r = test::ReadDrillFile(path.string(), &opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(r.job->fileMetric, file.metric);
    EXPECT_EQ(r.job->toolCount(), file.tools);
    EXPECT_EQ(r.job->holeCount(), file.holes);
    ASSERT_FALSE(r.job->coords().empty());
    EXPECT_NEAR(r.at(0).x, file.firstX, 1e-9);
    EXPECT_NEAR(r.at(0).y, file.firstY, 1e-9);
}

class RealDrillFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealDrillFiles, ReadAsOtherReadersAgree) {
    CheckRealFile(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Kept, RealDrillFiles,
    ::testing::Values(RealFile{"nrfmicro-PTH.drl", false, 4, 75, 0.8787, -1.0551},
                      RealFile{"drill_1_16.xln", true, 6, 20, 3.81, 57.15},
                      RealFile{"panel.drl", true, 7, 73, 43.98, 38.42},
                      RealFile{"lasmo_ThruHolePlated.ncd", true, 4, 294, 19.827, 3.803},
                      RealFile{"detector_drill.txt", false, 4, 31, 0.1488, 1.0223}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.path; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
}  // namespace holvane
