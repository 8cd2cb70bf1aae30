#include <gtest/gtest.h>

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
                      RealFile{"detector_drill.txt", false, 4, 31, 0.1488, 1.0223}));

INSTANTIATE_TEST_SUITE_P(
    Corpus, RealDrillFiles,
    ::testing::Values(RealFile{"kicad/clockblock.drl", false, 5, 206, 0.16, 2.18},
                      RealFile{"eagle/mixtape.TXT", false, 8, 85, 0.7003, 0.2682},
                      RealFile{"altium/LimeSDR-QPCIe_1v2-RoundHoles.TXT", true, 12, 4255, 23.65,
                               15.9755},
                      RealFile{"altium/SE_SG_IF_V2.TXT", false, 10, 427, 1.52, 0.455},
                      RealFile{"easyeda/Gerber_Drill_PTH_v6.4.19.DRL", false, 5, 94, 1.11, 1.90},
                      RealFile{"diptrace/keyboard.drl", false, 6, 106, 0.6937, 2.5687},
                      RealFile{"upverter/design_export.drl", true, 7, 63, -33.975, 29.575}));

}  // namespace
}  // namespace holvane
