#include "cli/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
              "units\tmm\ttools\t1\tholes\t2\troutes\t2\n");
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

}  // namespace
}  // namespace holvane
