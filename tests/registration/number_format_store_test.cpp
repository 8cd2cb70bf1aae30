/*
 * Exercises the store that remembers a number format choice per drill file in the settings XML.
 * RememberFormat edits an in-memory list keyed by a file's path, size and modification stamp.
 * SaveRememberedFormats writes that list as a NumberFormats element beside the file's other
 * elements, and LoadRememberedFormats reads it back, reporting and leaving out entries it cannot
 * parse. RememberedFormatFor gives a choice only for a stamp that matches exactly.
 */
#include "registration/number_format_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/xml_outline.h"
#include "support/scratch_dir.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NumberFormatStoreTest : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    std::string config = (scratch.path() / "Config.xml").string();
    std::vector<std::string> reports;
    // Every report the store emits lands in reports, so a clean save or load can be asserted to
    // report nothing.
    ReportSink sink = [this](std::string_view line) { reports.emplace_back(line); };
};

TEST_F(NumberFormatStoreTest, RoundTripsTheFormatsAndKeepsTheRestOfTheFile) {
    scratch.write("Config.xml",
                  "<?xml version=\"1.0\"?>\n<configuration>\n\t<!-- kept -->\n"
                  "\t<AppConfig clearance=\"5\"/>\n\t<Registration file=\"other.drl\"/>\n"
                  "</configuration>\n");
    std::vector<RememberedFormat> formats;
    // A non-ASCII path and a negative modification time check that both survive the XML round trip
    // unchanged.
    const DrillFileStamp board{"C:/jobs/board ä.drl", 1234, -5};
    const DrillFileStamp panel{"/jobs/panel.drl", 99, 1700000000000000000};
    RememberFormat(formats, board, ParseFormatChoice("in:2:4:lz").choice);
    RememberFormat(formats, panel, ParseFormatChoice("mm:decimal").choice);
    // Remembering the same stamp again replaces its choice rather than adding an entry: the list
    // still holds two, and board now leads it.
    RememberFormat(formats, board, ParseFormatChoice("mm:4:2:tz").choice);  // chosen again
    ASSERT_TRUE(SaveRememberedFormats(formats, sink, config));
    EXPECT_THAT(reports, IsEmpty());

    const std::vector<RememberedFormat> loaded = LoadRememberedFormats(sink, config);
    EXPECT_EQ(loaded, formats);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].file, board);
    EXPECT_EQ(RememberedFormatFor(loaded, board), ParseFormatChoice("mm:4:2:tz").choice);
    // Only the modification time differs, by one, and that alone makes the lookup give nothing.
    EXPECT_EQ(RememberedFormatFor(loaded, {board.path, board.size, board.modified + 1}),
              std::nullopt);  // the file changed since
    // The comment and the unrelated elements keep their order, with NumberFormats appended after
    // them.
    const test::XmlOutline outline = test::OutlineOf(test::ReadFileBytes(config));
    EXPECT_THAT(outline.childNames(),
                ElementsAre("# kept ", "AppConfig", "Registration", "NumberFormats"));

    // Forgetting the last one leaves an empty element, and nothing else changes.
    RememberFormat(formats, board, std::nullopt);
    // A nullopt choice drops the stamp's entry, so after this call the list is empty.
    RememberFormat(formats, panel, std::nullopt);
    ASSERT_TRUE(SaveRememberedFormats(formats, sink, config));
    EXPECT_THAT(LoadRememberedFormats(sink, config), IsEmpty());
    EXPECT_EQ(test::OutlineOf(test::ReadFileBytes(config)).childNames(), outline.childNames());
}

// Reports number entries from one: b has an unreadable format, c a negative size, and the fourth
// has no file attribute. Only a and e load, in file order.
TEST_F(NumberFormatStoreTest, LeavesOutEntriesItCannotRead) {
    scratch.write("Config.xml",
                  "<configuration><NumberFormats>"
                  "<File file=\"a.drl\" size=\"1\" modified=\"2\" format=\"in:2:4:lz\"/>"
                  "<File file=\"b.drl\" size=\"1\" modified=\"2\" format=\"in:2:4:xx\"/>"
                  "<File file=\"c.drl\" size=\"-1\" modified=\"2\" format=\"in:2:4:lz\"/>"
                  "<File size=\"1\" modified=\"2\" format=\"in:2:4:lz\"/>"
                  "<File file=\"e.drl\" size=\"1\" modified=\"2\" format=\"mm:3:3:tz\"/>"
                  "</NumberFormats></configuration>");
    const std::vector<RememberedFormat> loaded = LoadRememberedFormats(sink, config);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].file.path, "a.drl");
    EXPECT_EQ(loaded[1].file.path, "e.drl");
    EXPECT_THAT(reports,
                ElementsAre("NumberFormats entry 2 is not usable ('b.drl'); it is left out",
                            "NumberFormats entry 3 is not usable ('c.drl'); it is left out",
                            "NumberFormats entry 4 is not usable; it is left out"));
    // A settings file that does not exist loads as an empty list, not an error.
    EXPECT_THAT(LoadRememberedFormats(sink, (scratch.path() / "none.xml").string()), IsEmpty());
}

// Each new stamp goes to the front, so after kMaxRememberedFormats + 3 distinct files the list is
// full, three have been dropped, and the last one remembered leads.
TEST(RememberFormat, KeepsTheMostRecentFew) {
    std::vector<RememberedFormat> formats;
    for (std::size_t i = 0; i < kMaxRememberedFormats + 3; ++i)
        RememberFormat(formats, {"f" + std::to_string(i) + ".drl", i, 0}, FormatChoice{});
    ASSERT_EQ(formats.size(), kMaxRememberedFormats);
    EXPECT_EQ(formats.front().file.path, "f" + std::to_string(kMaxRememberedFormats + 2) + ".drl");
}

}  // namespace
}  // namespace holvane
