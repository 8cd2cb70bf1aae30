/*
 * Exercises saving and restoring a board's located pads. SnapshotRegistration captures the pads by
 * record together with the drill file's stamp and the drawing's flip and rotation.
 * SaveRegistration writes this into the Registration element of Config.xml. LoadRegistration gives
 * it back only when the stamp matches and each saved pad is still the record it names; a refusal
 * is reported through the sink, except for a different path, which gives nothing silently.
 * RestoreRegistration then feeds the pads into a fresh Registration once the job has been turned
 * the same way.
 */
#include "registration/registration_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "job/nc_drill_reader.h"
#include "settings/xml_outline.h"
#include "support/scratch_dir.h"
#include "view/board_view.h"

namespace holvane {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Five holes: four at the corners of a 50 by 30 mm rectangle, (1, 2) to (51, 32), and the fifth at
// its centre, (26, 17).
constexpr const char* kBoard =
    "M48\nMETRIC\nT1C0.8\n%\nT1\nX1.0Y2.0\nX51.0Y2.0\nX51.0Y32.0\nX1.0Y32.0\nX26.0Y17.0\nM30\n";

class RegistrationStoreTest : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    std::string drill = scratch.write("board.drl", kBoard);
    std::string config = (scratch.path() / "Config.xml").string();
    std::vector<std::string> reports;
    ReportSink sink = [this](std::string_view line) { reports.emplace_back(line); };

    // Reads the board afresh on each call; a flip or turn is applied to the records after reading,
    // as the drawing would show them.
    std::unique_ptr<NCJob> read(bool flipped = false, double rotation = 0.0) {
        auto job = std::make_unique<NCJob>();
        EXPECT_TRUE(NCDrillReader(nullptr).readFile(*job, drill));
        if (flipped || rotation != 0.0)
            TransformRecords(*job, rotation, flipped);
        return job;
    }
    // value() relies on the drill file existing, which the fixture ensures by writing it before
    // any test body runs.
    DrillFileStamp stamp() { return StampDrillFile(drill).value(); }
};

TEST_F(RegistrationStoreTest, RoundTripsThePadsOfTheSameFile) {
    scratch.write("Config.xml",
                  "<?xml version=\"1.0\"?>\n<configuration>\n\t<!-- kept -->\n"
                  "\t<AppConfig clearance=\"5\"/>\n\t<Registration file=\"other.drl\"/>\n"
                  "\t<Controller backend=\"sim\"/>\n</configuration>\n");
    // Located on the drawing mirrored and turned once.
    const std::unique_ptr<NCJob> job = read(true, 90.0);
    Registration registration;
    registration.resetForNewJob();
    registration.setFitOptions({false, true, true});
    const double readouts[][2] = {{10.5, 20.25}, {10.5, 70.25}, {-19.5, 70.3}, {-19.5, 20.2}};
    for (int i = 0; i < 4; ++i)
        registration.locate(job->coords()[i], readouts[i][0], readouts[i][1]);
    // Passing flipped and 90 records how the drawing lay, so a later load can turn a fresh read of
    // the job back the same way.
    const SavedRegistration saved = SnapshotRegistration(registration, *job, stamp(), true, 90.0);
    ASSERT_EQ(saved.pads.size(), 4u);
    EXPECT_EQ(saved.pads[2].record, 2u);
    EXPECT_EQ(saved.pads[2].file.x, 51.0);  // as read, not as turned
    EXPECT_EQ(saved.pads[2].machine.y, 70.3);
    ASSERT_TRUE(SaveRegistration(saved, sink, config));

    // The other elements stay where they were; the old registration gives way.
    const test::XmlOutline outline = test::OutlineOf(test::ReadFileBytes(config));
    EXPECT_THAT(outline.childNames(),
                ElementsAre("# kept ", "AppConfig", "Registration", "Controller"));
    EXPECT_THAT(outline.first("AppConfig")->attributes, ElementsAre(Pair("clearance", "5")));
    EXPECT_THAT(outline.first("Controller")->attributes, ElementsAre(Pair("backend", "sim")));
    EXPECT_THAT(outline.first("Registration")->attributes, Contains(Pair("file", drill)));
    EXPECT_TRUE(outline.first("Registration")->hasChildren);

    // The window restarts: the file is read again, turned as it lay, and the pads put back.
    const std::unique_ptr<NCJob> again = read();
    // The job is loaded untransformed: the pads are checked against file coordinates first, and
    // the saved flip and turn are applied only afterwards.
    const std::optional<SavedRegistration> loaded = LoadRegistration(stamp(), *again, sink, config);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, saved);
    TransformRecords(*again, loaded->rotation, loaded->flipped);
    Registration restored;
    restored.resetForNewJob();
    RestoreRegistration(restored, *loaded, *again);
    ASSERT_EQ(restored.locatedPoints().size(), 4u);
    EXPECT_EQ(restored.locatedPoints()[3].coord, again->coords()[3]);
    EXPECT_EQ(restored.locatedPoints()[3].machineY, 20.2);
    // The restored board-to-machine mapping agrees with the original to 1e-12 on its two rows of
    // three.
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(restored.boardToMachine()[r][c], registration.boardToMachine()[r][c],
                        1e-12);
    }
    EXPECT_TRUE(restored.mapping().registered);
    EXPECT_THAT(reports, IsEmpty());
}

// A different path gives nothing with no report, while the same path with another size or
// modification time is reported as changed.
TEST_F(RegistrationStoreTest, GivesNothingForAnotherOrAChangedFile) {
    const std::unique_ptr<NCJob> job = read();
    Registration registration;
    registration.resetForNewJob();
    registration.locate(job->coords()[0], 5, 5);
    const DrillFileStamp original = stamp();
    ASSERT_TRUE(SaveRegistration(SnapshotRegistration(registration, *job, original, false, 0), sink,
                                 config));
    ASSERT_TRUE(LoadRegistration(original, *job, sink, config));

    struct Case {
        const char* name;
        DrillFileStamp stamp;
        std::vector<std::string> reports;
    };
    DrillFileStamp moved = original;
    moved.path = (scratch.path() / "copy.drl").string();
    DrillFileStamp grown = original;
    grown.size += 1;
    DrillFileStamp touched = original;
    touched.modified += 1'000'000'000;
    const std::string changed = "Registration of '" + drill +
                                "' not restored: the file changed since its pads were located";
    const Case cases[] = {
        {"another path", moved, {}},
        {"another size", grown, {changed}},
        {"another time", touched, {changed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        EXPECT_FALSE(LoadRegistration(c.stamp, *job, sink, config));
        EXPECT_EQ(reports, c.reports);
    }

    // The stamp follows the file itself.
    scratch.write("board.drl", std::string(kBoard) + "\n");
    EXPECT_EQ(stamp().size, original.size + 1);
    scratch.write("board.drl", kBoard);
    // Moving the write time an hour ahead changes the stamp even though the bytes are back as they
    // were, and the saved registration is then refused.
    std::filesystem::last_write_time(
        drill, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_NE(stamp().modified, original.modified);
    EXPECT_FALSE(LoadRegistration(stamp(), *job, sink, config));
    // Stamping fails both for a missing file and for a directory.
    EXPECT_FALSE(StampDrillFile((scratch.path() / "missing.drl").string()));
    EXPECT_FALSE(StampDrillFile(scratch.path().string()));
}

TEST_F(RegistrationStoreTest, RefusesPadsThatAreNotTheRecords) {
    const std::unique_ptr<NCJob> job = read();
    // Each pad pairs a record index with its file position and a machine reading; record 4 is the
    // centre hole at (26, 17).
    const SavedRegistration good{
        stamp(), false, 0.0, true, kIdentityMatrix, {{0, {1, 2}, {5, 5}}, {4, {26, 17}, {30, 20}}}};
    const std::string prefix = "Registration of '" + drill + "' not restored: ";
    const std::string notRecords = prefix +
                                   "the saved pads are not records of the file as it "
                                   "reads now";
    struct Case {
        const char* name;
        SavedPad pad;  // replaces the second pad
        std::string report;
    };
    // The cases alter the second pad: another position under record 4, an index past the five
    // records, and record 0 repeated. Only the unchanged pad loads.
    const Case cases[] = {
        {"the record holds another position", {4, {26, 17.5}, {30, 20}}, notRecords},
        {"no such record", {5, {26, 17}, {30, 20}}, notRecords},
        {"one record twice", {0, {1, 2}, {30, 20}}, notRecords},
        {"the same record", {4, {26, 17}, {30, 20}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedRegistration saved = good;
        saved.pads[1] = c.pad;
        // Each case saves over the previous registration before loading, so the cases do not
        // depend on each other.
        ASSERT_TRUE(SaveRegistration(saved, sink, config));
        reports.clear();
        const auto loaded = LoadRegistration(stamp(), *job, sink, config);
        EXPECT_EQ(loaded.has_value(), c.report.empty());
        EXPECT_EQ(reports, c.report.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.report});
    }

    // Numbers that do not read.
    const DrillFileStamp s = stamp();
    // The stamp is the file's current one, so the refusal comes only from the mapping, reported as
    // not readable.
    scratch.write("Config.xml", "<configuration><Registration file=\"" + drill + "\" size=\"" +
                                    std::to_string(s.size) + "\" modified=\"" +
                                    std::to_string(s.modified) +
                                    "\" flipped=\"False\" rotation=\"0\" solved=\"True\" "
                                    "matrix=\"1,0,0,0,1\"/></configuration>");
    reports.clear();
    EXPECT_FALSE(LoadRegistration(s, *job, sink, config));
    EXPECT_THAT(reports, ElementsAre(prefix + "the saved mapping is not readable"));
}

}  // namespace
}  // namespace holvane
