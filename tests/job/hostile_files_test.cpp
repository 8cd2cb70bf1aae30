#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "job/reader_test_support.h"
#include "support/scratch_dir.h"

// Files that are broken or built to hurt: the reader survives each without a crash, a hang or
// unbounded memory, says so in a report line at most, and keeps what it read.

namespace holvane {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

void ExpectSoundRecords(const NCJob& job) {
    for (const NCCoord* record : job.coords()) {
        EXPECT_TRUE(std::isfinite(record->x) && std::isfinite(record->y));
    }
}

TEST(HostileFiles, AHundredMegabyteLine) {
    test::ScratchDir scratch;
    const std::string path = (scratch.path() / "long.drl").string();
    {
        std::ofstream file(path, std::ios::binary);
        file << "M48\nMETRIC,TZ,00.000\nT1C0.8\n%\nT1\nX1000Y1000\nX";
        const std::string digits(1 << 20, '7');
        for (int i = 0; i < 100; ++i)
            file << digits;
        file << "\nX2000Y2000\nM30\n";
    }
    const auto r = test::ReadDrillFile(path);
    // The line is read up to the longest line length, the rest of it skipped.
    ASSERT_THAT(r.reports, SizeIs(2));
    EXPECT_EQ(r.reports[0],
              "Line 6: Line too long (104857601 characters); only its first 4194304 are read");
    EXPECT_THAT(r.reports[1], AllOf(HasSubstr("Line 6: Bad coordinate value '7777"),
                                    HasSubstr("... (4194303 characters)")));
    EXPECT_LT(r.reports[1].size(), 300u);
    ASSERT_EQ(r.job->coords().size(), 2u);  // the line was left out
    EXPECT_EQ(r.at(1).x, 2.0);
}

TEST(HostileFiles, BinaryGarbageAndNulBytes) {
    std::mt19937 random(42);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    const auto r = test::ReadDrillText(garbage);
    ExpectSoundRecords(*r.job);

    using namespace std::string_literals;
    const std::string nul = "M48\nMETRIC,LZ\nT1C0.8\n%\nT1\nX01\0 00Y02\nX03\0\n\0\0\0\nY04\n"s;
    const auto n = test::ReadDrillText(nul);
    ASSERT_EQ(n.job->coords().size(), 3u);
    EXPECT_DOUBLE_EQ(n.at(0).x, 1.0);  // the NUL ends the number: "01" of "01\\0 ."
    EXPECT_DOUBLE_EQ(n.at(2).y, 400.0);
    ExpectSoundRecords(*n.job);
}

TEST(HostileFiles, TenThousandDigitNumbers) {
    const std::string digits(10000, '9');
    struct Case {
        const char* header;
        std::vector<std::string> reports;  // the start of each
    };
    // The diameter is too large to be a number, so the tool is not defined; the first X has
    // its point after 4 (metric) or 2 (inch) digits with leading zeros, and none without.
    const Case cases[] = {
        {"METRIC,LZ",
         {"Line 2: Bad tool diameter '999", "Line 4: Unknown tool '1'",
          "Line 6: Bad coordinate value '-999"}},
        {"METRIC,TZ",
         {"Line 2: Bad tool diameter '999", "Line 4: Unknown tool '1'",
          "Line 5: Bad coordinate value '999", "Line 6: Bad coordinate value '-999"}},
        {"INCH",
         {"Line 2: Bad tool diameter '999", "Line 4: Unknown tool '1'",
          "Line 6: Bad coordinate value '-999"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const auto r =
            test::ReadDrillText(std::string("M48\n") + c.header + "\nT1C" + digits + "\n%\nT1\nX" +
                                digits + "Y1." + digits + "\nX-" + digits + "." + digits + "\n");
        ASSERT_EQ(r.reports.size(), c.reports.size());
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            EXPECT_THAT(r.reports[i], StartsWith(c.reports[i]));
            EXPECT_LT(r.reports[i].size(), 300u);
        }
        ExpectSoundRecords(*r.job);
        // A line with a bad coordinate is left out.
        const auto bad =
            std::count_if(r.reports.begin(), r.reports.end(), [](const std::string& report) {
                return report.find("Bad coordinate value") != std::string::npos;
            });
        EXPECT_EQ(r.job->coords().size(), 2u - static_cast<std::size_t>(bad));
        EXPECT_EQ(r.job->toolCount(), 0);
    }
}

TEST(HostileFiles, AMillionToolDefinitions) {
    std::string text = "M48\nMETRIC\n";
    for (int tool = 1; tool <= 1'000'000; ++tool)
        text += "T" + std::to_string(tool) + "C0.8\n";
    text += "%\nT999999\nX1.Y1.\n";
    const auto r = test::ReadDrillText(text);
    EXPECT_THAT(r.reports, IsEmpty());
    EXPECT_EQ(r.job->toolCount(), 1'000'000);
    EXPECT_EQ(r.at(0).tool->number, 999999);
}

TEST(HostileFiles, DeeplyRepeatedRepeatCodes) {
    std::string text = "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX1000Y1000\n";
    for (int i = 0; i < 500; ++i)
        text += "R9999X1\n";
    const auto r = test::ReadDrillText(text);
    EXPECT_THAT(r.reports,
                ElementsAre("Line 106: Too many repeated hits; this and later repeat codes are "
                            "ignored"));
    EXPECT_EQ(r.job->coords().size(), 1u + 100u * 9999u);
}

TEST(HostileFiles, AFolderIsAFileThatCannotBeOpened) {
    test::ScratchDir scratch;
    bool opened = true;
    const auto r = test::ReadDrillFile(scratch.path().string(), &opened);
    EXPECT_FALSE(opened);
    EXPECT_EQ(r.file.error, "is a directory");
    EXPECT_THAT(r.reports, IsEmpty());
    EXPECT_TRUE(r.job->coords().empty());
}

#ifndef _WIN32
TEST(HostileFiles, OnlyRegularFilesAreOpened) {
    // Each of these would block the first read for ever or never end; none is read at all.
    test::ScratchDir scratch;
    const std::string fifo = (scratch.path() / "fifo.drl").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = (scratch.path() / "socket.drl").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path;
        const char* error;
    };
    const Case cases[] = {
        {"/dev/zero", "is not a regular file (a device, FIFO or socket)"},
        {"/dev/urandom", "is not a regular file (a device, FIFO or socket)"},
        {"/dev/null", "is not a regular file (a device, FIFO or socket)"},
        {fifo, "is not a regular file (a device, FIFO or socket)"},
        {socketPath, "No such device or address"},  // the system will not open one at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = test::ReadDrillFile(c.path);
        EXPECT_FALSE(r.file);
        EXPECT_EQ(r.file.error, c.error);
        EXPECT_THAT(r.reports, IsEmpty());
        EXPECT_TRUE(r.job->coords().empty());
    }
    ::close(listener);
}
#endif

TEST(HostileFiles, LinesAreReadUpToTheLongestLineLength) {
    const std::string blanks(NCDrillReader::kMaxLineLength - 3, ' ');
    const auto r =
        test::ReadDrillText("M48\nMETRIC\n%\nX1." + blanks + "\nX2." + blanks + "Y5.\nX3.Y3.\n");
    EXPECT_THAT(r.reports, ElementsAre("Line 4: Line too long (4194307 characters); only its "
                                       "first 4194304 are read"));
    ASSERT_EQ(r.job->coords().size(), 3u);
    EXPECT_EQ(r.at(0).x, 1.0);  // a line of the longest length is read whole
    EXPECT_EQ(r.at(1).x, 2.0);
    EXPECT_EQ(r.at(1).y, 0.0);  // "Y5." was in the part skipped
    EXPECT_EQ(r.at(2).y, 3.0);
    EXPECT_EQ(r.at(2).line, 5);
}

TEST(HostileFiles, ArcsAreCutIntoBoundedPoints) {
    // A full circle of a kilometre's radius: its chords would need 70,000 points to keep within
    // the tolerance.
    std::string text = "M48\nMETRIC\n%\nG00X0.Y0.\nM15\n";
    const int arcs = NCDrillReader::kMaxArcPointsPerFile / NCDrillReader::kMaxArcPoints + 2;
    for (int i = 0; i < arcs; ++i)
        text += "G03X0Y0I1000000.J0\n";
    text += "G01X5.Y5.\n";
    const auto r = test::ReadDrillText(text);
    const int fileBound = 5 + arcs - 2;  // the line of the arc that would pass the file's bound
    EXPECT_THAT(r.reports,
                ElementsAre("Line 5: Arc needs more than 5000 points to keep within 0.001 mm; "
                            "this and later such arcs are cut into 5000",
                            "Line " + std::to_string(fileBound) +
                                ": Too many arc points (more than 1000000 in the file); this "
                                "and later arcs are cut as straight lines"));
    const std::size_t arcPoints = NCDrillReader::kMaxArcPointsPerFile;
    ASSERT_EQ(r.job->coords().size(), 1 + arcPoints + 2 + 1);
    const NCCoord& lastOnACircle = r.at(arcPoints);
    EXPECT_EQ(lastOnACircle.x, 0.0);  // every circle ends where it started
    EXPECT_EQ(lastOnACircle.line, fileBound - 1);
    EXPECT_NEAR(r.job->maxX, 2'000'000.0, 1.0);
    EXPECT_EQ(r.at(arcPoints + 1).line, fileBound);  // straight from here: one point each
    EXPECT_EQ(r.at(arcPoints + 2).line, fileBound + 1);
    EXPECT_EQ(r.job->coords().back()->x, 5.0);
}

TEST(HostileFiles, AFileThatVanishesWhileBeingRead) {
    test::ScratchDir scratch;
    const std::string path = (scratch.path() / "vanishing.drl").string();
    {
        std::ofstream file(path, std::ios::binary);
        file << "M48\nMETRIC,TZ,00.000\nT1C0.8\n%\nT1\nX1000Y1000\nT9\n";
        for (int i = 0; i < 300000; ++i)
            file << "X2000Y2000\n";  // several blocks
    }
    // At the first report, while the file is read, it is emptied and removed (Windows keeps an
    // open file from both, which is as good).
    NCJob job;
    std::vector<std::string> reports;
    NCDrillReader reader([&](std::string_view line) {
        reports.emplace_back(line);
        std::error_code ignored;
        std::filesystem::resize_file(path, 0, ignored);
        std::filesystem::remove(path, ignored);
    });
    EXPECT_TRUE(reader.readFile(job, path));
    EXPECT_THAT(
        reports,
        ElementsAre("Line 6: Unknown tool '9'; the holes after it stay with tool 1 (0.8 mm)"));
    EXPECT_GE(job.coords().size(), 1u);  // what was read stays
    EXPECT_LE(job.coords().size(), 300001u);
    EXPECT_EQ(job.coords().front()->x, 1.0);
}

}  // namespace
}  // namespace holvane
