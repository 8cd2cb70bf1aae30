/*
 * Tests turning program text into file bytes and writing it to a new file in the temporary
 * directory. Line feeds widen to CR LF, each write gets its own PCB-prefixed name, and the file is
 * private on POSIX. A failed write leaves no file, an empty path and an error message.
 * TemporaryDirectoryOverride points the temporary directory at a scratch folder, so the tests can
 * inspect what is left there.
 */
#include "gcode/program_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/file_size_limit.h"
#include "support/scratch_dir.h"
#include "support/temporary_dir.h"

namespace holvane {
namespace {

#ifdef _WIN32
// The extension the written file is expected to have on this platform.
constexpr const char* kExtension = ".tmp";  // Windows' temporary names end so
#else
constexpr const char* kExtension = ".ngc";
#endif

using test::TemporaryDirectoryOverride;

TEST(ToProgramFileBytes, WidensEveryLineEnd) {
    std::string text = "G00 Z10.000\nM00\r\n";
    ToProgramFileBytes(text);
    // Every line feed gains a carriage return, even one already preceded by one, so "\r\n" becomes
    // "\r\r\n".
    EXPECT_EQ(text, "G00 Z10.000\r\nM00\r\r\n");
    std::string none = "abc";
    ToProgramFileBytes(none);
    EXPECT_EQ(none, "abc");
}

TEST(WriteProgramFile, EachRunLeavesANewPrivateFile) {
    test::ScratchDir scratch;
    TemporaryDirectoryOverride tmp(scratch.path().string());
    const std::string program = "G17 G21 G40 G54 G64 G90\nG00 Z10.000\nM00\r\n";
    const ProgramFile first = WriteProgramFile(program);
    const ProgramFile second = WriteProgramFile(program);
    ASSERT_TRUE(first.error.empty()) << first.error;
    ASSERT_TRUE(second.error.empty()) << second.error;
    // Two writes of the same text still produce two distinct files.
    EXPECT_NE(first.path, second.path);
    for (const ProgramFile& file : {first, second}) {
        const std::filesystem::path path(file.path);
        EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), scratch.path()));
        EXPECT_THAT(path.filename().string(), ::testing::StartsWith("PCB"));
        EXPECT_EQ(path.extension(), kExtension);
        EXPECT_EQ(test::ReadFileBytes(file.path),
                  "G17 G21 G40 G54 G64 G90\r\nG00 Z10.000\r\nM00\r\r\n");
#ifndef _WIN32
        struct stat info {};
        ASSERT_EQ(::stat(file.path.c_str(), &info), 0);
        // Only the owner may read and write the file.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    }
}

#ifndef _WIN32
TEST(WriteProgramFile, AProgramThatCouldNotBeWrittenWholeIsDeletedAndHasNoPath) {
    test::ScratchDir scratch;
    TemporaryDirectoryOverride tmp(scratch.path().string());
    std::string program;
    // Each line is about 18 to 20 bytes, so a thousand lines come to far more than the 4096 byte
    // limit.
    for (int hit = 0; hit < 1000; ++hit)
        program += "G00 X" + std::to_string(hit) + ".000 Y0.000\n";
    ProgramFile file;
    {
        const test::FileSizeLimit full(4096);  // the disk fills part way
        file = WriteProgramFile(program);
    }
    EXPECT_TRUE(file.path.empty());
    EXPECT_THAT(file.error, ::testing::MatchesRegex("Cannot write the file '.*/PCB.*\\.ngc': " +
                                                    std::string(std::strerror(EFBIG))));
    // The partly written file has been removed.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}
#endif

TEST(WriteProgramFile, ReportsAMissingTemporaryDirectory) {
    test::ScratchDir scratch;
    const std::string missing = (scratch.path() / "gone").string();
    TemporaryDirectoryOverride tmp(missing);
    const ProgramFile file = WriteProgramFile("M00\r\n");
    EXPECT_TRUE(file.path.empty());
    // The error names the missing directory.
    EXPECT_THAT(file.error, ::testing::HasSubstr("gone"));
}

}  // namespace
}  // namespace holvane
