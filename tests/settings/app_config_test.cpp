/*
 * Tests how LoadConfig reads the first AppConfig element of a settings file into an AppConfig
 * record, and how SaveConfig and SaveConfigAndNotice write it back. Each test uses the fixture's
 * scratch folder: it writes raw XML, then calls load or SaveConfig, then checks the resulting
 * record, the exact lines sent to the ReportSink, and the saved file as parsed into an XmlOutline.
 * The cases cover a first start, paths that cannot be opened, per-field parsing rules, number
 * formatting, and keeping the rest of the document. They also cover malformed and foreign-root
 * files, and writes that fail under a file size limit (not on Windows).
 */
#include "settings/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "settings/xml_outline.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a fresh scratch folder. path is declared after scratch, so member initialisation
// order guarantees scratch exists when path asks for its folder.
class AppConfigTest : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    std::string path = (scratch.path() / "Config.xml").string();
    std::vector<std::string> reports;
    // Collects every reported line in order. Tests clear reports between steps so that each
    // expectation sees only the lines from the call just made.
    ReportSink sink = [this](std::string_view line) { reports.emplace_back(line); };

    void writeFile(const std::string& text) { scratch.write("Config.xml", text); }
    std::string readFile() const { return test::ReadFileBytes(path); }
    // Starts from a default record, so any field the file leaves out or has refused keeps its
    // default; most expected values in the table below rely on this.
    AppConfig load() {
        AppConfig record;
        LoadConfig(record, sink, path);
        return record;
    }
    // The attributes of the first AppConfig as name=value pairs, in file order.
    std::vector<std::string> savedAttributes() const {
        const test::XmlOutline outline = test::OutlineOf(readFile());
        std::vector<std::string> pairs;
        // Leaves the list empty when the file has no AppConfig element.
        if (const auto* element = outline.first("AppConfig")) {
            for (const auto& [name, value] : element->attributes)
                pairs.push_back(name + "=" + value);
        }
        return pairs;
    }
};

TEST_F(AppConfigTest, MissingFileIsAQuietFirstStartKeepsDefaultsAndSavesAFreshFile) {
    AppConfig fresh;
    // This is the only place where load's result differs from AppConfig(); saving AppConfig() at
    // the next step writes order=file.
    fresh.order = DrillOrder::Shortest;  // a new installation drills in the shortest order
    EXPECT_EQ(load(), fresh);
    EXPECT_THAT(reports, ElementsAre("No Config.xml yet: using the default settings"));
    reports.clear();
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, IsEmpty());
    // The 14 attributes come in a fixed order. retract and the rapid speeds are absent because a
    // default record leaves them unset, and spindleSpeed is written empty.
    EXPECT_THAT(savedAttributes(),
                ElementsAre("clearance=10", "drillDepth=-2.6", "routeStepping=False", "routeStep=0",
                            "plungeSpeed=120", "routeSpeed=450", "cannedDrill=False",
                            "cannedCode=G81", "metric=True", "initString=", "order=file",
                            "toolChangeTime=60", "spindleSpeed=", "spinUpDwell=2"));
    const test::XmlOutline outline = test::OutlineOf(readFile());
    EXPECT_EQ(outline.rootName, "configuration");
    // A fresh file carries only the root and its AppConfig child.
    EXPECT_FALSE(outline.declaration);  // no declaration, no comment
    EXPECT_EQ(outline.commentsBeforeRoot, 0);
    EXPECT_THAT(outline.childNames(), ElementsAre("AppConfig"));
}

TEST_F(AppConfigTest, AFileThatIsThereButCannotBeOpenedIsReportedAsBefore) {
    std::vector<std::string> kinds = {"folder"};
#ifndef _WIN32
    kinds.push_back("dangling link");
    kinds.push_back("FIFO with no writer");  // reading it would wait for ever
#endif
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        // Clears whatever the previous kind left behind; a folder from the first pass would
        // otherwise make create_symlink fail.
        std::filesystem::remove_all(path);
        if (kind == "folder") {
            std::filesystem::create_directory(path);
        } else if (kind == "dangling link") {
            std::filesystem::create_symlink(scratch.path() / "gone.xml", path);
        } else {
#ifndef _WIN32
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
        }
        reports.clear();
        EXPECT_EQ(load(), AppConfig());
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], "Failed to open configuration file '" + path + "'");
        // The reason text depends on the system, so only its prefix is pinned.
        EXPECT_THAT(reports[1], ::testing::StartsWith("Reason: "));
        // "Reason: " is 8 characters, so a size above 8 proves some reason follows it.
        EXPECT_GT(reports[1].size(), 8u);
    }
}

TEST_F(AppConfigTest, RoundTripsEveryField) {
    AppConfig record;
    record.clearance = 5.5;
    record.drillDepth = -1.25;
    record.routeStepping = true;
    record.routeStep = 0.5;
    record.plungeSpeed = 60;
    record.routeSpeed = 300;
    record.cannedDrill = true;
    // XML special characters in string fields must survive escaping on save and unescaping on
    // load.
    record.cannedCode = "G83 <&\"'>";
    record.metric = false;
    record.initString = "G21 (%s %d) \"quoted\" & <tag>\tTab";
    record.order = DrillOrder::Shortest;
    record.retract = 1.5;
    record.rapidXYSpeed = 3000;
    record.rapidZSpeed = 800;
    record.toolChangeTime = 25;
    record.spindleSpeed = 12000;
    record.spinUpDwell = 3.5;
    ASSERT_TRUE(SaveConfig(record, sink, path));
    EXPECT_EQ(load(), record);
    EXPECT_THAT(reports, IsEmpty());
}

// Each case writes one attribute. The table shows these rules: numbers may have surrounding spaces
// but no trailing text; inf and nan count as not a number; overflow is out of range and underflow
// reads as 0; booleans take only "true" or "false" in any case and leave the default otherwise;
// attribute names are case-sensitive; and an unknown order is ignored without a report.
TEST_F(AppConfigTest, ReadsEachKindByItsRules) {
    struct Case {
        const char* attributes;
        AppConfig expected;
        // Refusal reports quote the refused value and name the value kept instead.
        const char* report;  // the one line reported, or none
    };
    // Builds a default record with one change, so each expected record differs from the defaults
    // only in the field under test.
    auto with = [](auto change) {
        AppConfig record;
        change(record);
        return record;
    };
    // retract, the rapid speeds and spindleSpeed have no fixed default. A refused value is
    // reported as falling back to "the clearance", "the default" or 0, and a blank one is left
    // unset without a report.
    const Case cases[] = {
        {R"(clearance=" 12.5 ")", with([](AppConfig& r) { r.clearance = 12.5; }), nullptr},
        {R"(clearance="12.5mm")", AppConfig(),
         "AppConfig setting clearance '12.5mm' is not a number; using 10"},
        {R"(routeStep="5 mm")", AppConfig(),
         "AppConfig setting routeStep '5 mm' is not a number; using 0"},
        {R"(clearance="abc")", AppConfig(),
         "AppConfig setting clearance 'abc' is not a number; using 10"},
        {R"(clearance="")", AppConfig(),
         "AppConfig setting clearance '' is not a number; using 10"},
        {R"(clearance="inf")", AppConfig(),
         "AppConfig setting clearance 'inf' is not a number; using 10"},
        {R"(routeSpeed="nan")", AppConfig(),
         "AppConfig setting routeSpeed 'nan' is not a number; using 450"},
        {R"(clearance="1e400")", AppConfig(),
         "AppConfig setting clearance '1e400' is out of range; using 10"},
        {R"(drillDepth="-1e999")", AppConfig(),
         "AppConfig setting drillDepth '-1e999' is out of range; using -2.6"},
        {R"(drillDepth="-1e1")", with([](AppConfig& r) { r.drillDepth = -10; }), nullptr},
        {R"(plungeSpeed="1e-400")", with([](AppConfig& r) { r.plungeSpeed = 0; }), nullptr},
        {R"(metric="TRUE")", AppConfig(), nullptr},
        {R"(metric="False")", with([](AppConfig& r) { r.metric = false; }), nullptr},
        {R"(metric="fAlSe")", with([](AppConfig& r) { r.metric = false; }), nullptr},
        {R"(metric="0")", AppConfig(), nullptr},
        {R"(metric="no")", AppConfig(), nullptr},
        {R"(metric=" false")", AppConfig(), nullptr},
        {R"(cannedDrill="yes")", AppConfig(), nullptr},
        {R"(routeStepping="True")", with([](AppConfig& r) { r.routeStepping = true; }), nullptr},
        {R"(cannedCode="")", with([](AppConfig& r) { r.cannedCode = ""; }), nullptr},
        {R"(initString=" M3 S1000 ")", with([](AppConfig& r) { r.initString = " M3 S1000 "; }),
         nullptr},
        {R"(Clearance="3")", AppConfig(), nullptr},
        {R"(order="shortest")", with([](AppConfig& r) { r.order = DrillOrder::Shortest; }),
         nullptr},
        {R"(order="Shortest")", with([](AppConfig& r) { r.order = DrillOrder::Shortest; }),
         nullptr},
        {R"(order="FILE")", AppConfig(), nullptr},
        {R"(order="fast")", AppConfig(), nullptr},
        {R"(retract=" 1.5 ")", with([](AppConfig& r) { r.retract = 1.5; }), nullptr},
        {R"(retract="x")", AppConfig(),
         "AppConfig setting retract 'x' is not a number; using the clearance"},
        {R"(retract="1e400")", AppConfig(),
         "AppConfig setting retract '1e400' is out of range; using the clearance"},
        {R"(retract="5mm")", AppConfig(),
         "AppConfig setting retract '5mm' is not a number; using the clearance"},
        {R"(retract=" ")", AppConfig(), nullptr},  // the clearance
        {R"(rapidZSpeed="-1e999")", AppConfig(),
         "AppConfig setting rapidZSpeed '-1e999' is out of range; using the default"},
        {R"(rapidXYSpeed="3000")", with([](AppConfig& r) { r.rapidXYSpeed = 3000; }), nullptr},
        {R"(rapidZSpeed="500")", with([](AppConfig& r) { r.rapidZSpeed = 500; }), nullptr},
        {R"(toolChangeTime="15")", with([](AppConfig& r) { r.toolChangeTime = 15; }), nullptr},
        {R"(spindleSpeed="")", AppConfig(), nullptr},  // the spindle not controlled
        {R"(spindleSpeed=" 9000 ")", with([](AppConfig& r) { r.spindleSpeed = 9000; }), nullptr},
        {R"(spindleSpeed="fast")", AppConfig(),
         "AppConfig setting spindleSpeed 'fast' is not a number; using 0"},
        {R"(spinUpDwell="0.5")", with([](AppConfig& r) { r.spinUpDwell = 0.5; }), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // Wraps the attributes in the smallest document LoadConfig accepts.
        writeFile(std::string("<configuration><AppConfig ") + c.attributes + "/></configuration>");
        reports.clear();
        EXPECT_EQ(load(), c.expected);
        if (c.report) {
            EXPECT_THAT(reports, ElementsAre(c.report));
        } else {
            EXPECT_THAT(reports, IsEmpty());
        }
    }
}

// A refused value keeps whatever the field held before the call, not the built-in default:
// plungeSpeed was preset to 75, so the report says "using 75".
TEST_F(AppConfigTest, RefusedNumbersKeepTheValueTheFieldHadAndReportsStayShort) {
    writeFile("<configuration><AppConfig clearance=\"" + std::string(300, '9') +
              "x\" plungeSpeed=\"-1e400\" routeSpeed=\"300\"/></configuration>");
    AppConfig record;
    record.plungeSpeed = 75;
    LoadConfig(record, sink, path);
    EXPECT_EQ(record.clearance, 10.0);
    EXPECT_EQ(record.plungeSpeed, 75.0);
    EXPECT_EQ(record.routeSpeed, 300.0);
    ASSERT_EQ(reports.size(), 2u);
    // The value is 300 nines plus 'x', 301 characters. The report keeps the first 200 and appends
    // the total length.
    EXPECT_EQ(reports[0], "AppConfig setting clearance '" + std::string(200, '9') +
                              "... (301 characters)' is not a number; using 10");
    EXPECT_EQ(reports[1], "AppConfig setting plungeSpeed '-1e400' is out of range; using 75");
}

// Numbers are written with six significant digits in the style of %g: 1e-5 becomes "1e-05",
// 0.1234567 becomes "0.123457", and 1234567 becomes "1.23457e+06".
TEST_F(AppConfigTest, WritesNumbersWithSixSignificantDigits) {
    AppConfig record;
    record.plungeSpeed = 0.1234567;
    record.routeSpeed = 1234567;
    record.clearance = 1e-5;
    ASSERT_TRUE(SaveConfig(record, sink, path));
    // Indices 0, 1, 4 and 5 follow the fixed attribute order shown in the first test.
    const auto pairs = savedAttributes();
    EXPECT_EQ(pairs[0], "clearance=1e-05");
    EXPECT_EQ(pairs[1], "drillDepth=-2.6");
    EXPECT_EQ(pairs[4], "plungeSpeed=0.123457");
    EXPECT_EQ(pairs[5], "routeSpeed=1.23457e+06");
    // Reloading gives the rounded value, so saving loses the digits beyond the sixth.
    EXPECT_DOUBLE_EQ(load().plungeSpeed, 0.123457);
}

TEST_F(AppConfigTest, ReplacesTheFirstAppConfigInPlaceAndKeepsTheRest) {
    // The file has a declaration, a comment before the root, a root attribute, a sibling element,
    // and a second AppConfig holding a different clearance.
    writeFile(
        "<?xml version=\"1.0\"?>\n"
        "<!-- workshop settings -->\n"
        "<configuration owner=\"bench 2\">\n"
        "  <Controller backend=\"linuxcnc\" host=\"127.0.0.1\" port=\"5007\"/>\n"
        "  <!-- the drill settings -->\n"
        "  <AppConfig clearance=\"7\" legacy=\"x\"><Note/></AppConfig>\n"
        "  <Other/>\n"
        "  <AppConfig clearance=\"99\"/>\n"
        "</configuration>\n");
    // Only the first AppConfig is read: 7, not 99.
    EXPECT_EQ(load().clearance, 7.0);
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, IsEmpty());

    const test::XmlOutline outline = test::OutlineOf(readFile());
    // childNames lists a comment as '#' followed by its text. The order shows that the first
    // AppConfig is rewritten where it stood rather than moved.
    EXPECT_THAT(outline.childNames(), ElementsAre("Controller", "# the drill settings ",
                                                  "AppConfig", "Other", "AppConfig"));
    const auto* first = outline.first("AppConfig");
    ASSERT_NE(first, nullptr);
    // The rewritten element takes the saved attributes in the fixed order, drops unknown ones such
    // as legacy, and loses its Note child.
    EXPECT_EQ(first->attributes.front(),
              std::make_pair(std::string("clearance"), std::string("10")));
    for (const auto& attribute : first->attributes)
        EXPECT_NE(attribute.first, "legacy");
    EXPECT_FALSE(first->hasChildren);
    // children[4] is the second AppConfig, which saving leaves at 99.
    EXPECT_EQ(outline.children[4].attributes.front().second, "99");
    EXPECT_THAT(outline.rootAttributes,
                ElementsAre(std::make_pair(std::string("owner"), std::string("bench 2"))));
    EXPECT_EQ(outline.first("Controller")->attributes.back().second, "5007");
    EXPECT_EQ(outline.commentsBeforeRoot, 1);
    EXPECT_TRUE(outline.declaration);
}

// A root without an AppConfig loads as defaults with no report; saving appends the element after
// the existing children.
TEST_F(AppConfigTest, EmptyRootGetsAppConfigAppendedLast) {
    writeFile("<configuration><Controller backend=\"linuxcnc\"/></configuration>");
    EXPECT_EQ(load(), AppConfig());
    EXPECT_THAT(reports, IsEmpty());
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(test::OutlineOf(readFile()).childNames(), ElementsAre("Controller", "AppConfig"));
}

TEST_F(AppConfigTest, MalformedFileIsReportedAndReplacedBySaving) {
    // The elements are never closed, so the parse fails. This is reported with the same two lines
    // as a file that cannot be opened.
    writeFile("<configuration><AppConfig clearance=\"3\">");
    EXPECT_EQ(load(), AppConfig());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "Failed to open configuration file '" + path + "'");
    EXPECT_THAT(reports[1], ::testing::StartsWith("Reason: "));
    EXPECT_GT(reports[1].size(), 8u);
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    // Saving replaces the unreadable file with a complete one holding all 14 attributes.
    EXPECT_EQ(savedAttributes().size(), 14u);
}

// A file written before order and retract existed loads with file order and retract unset.
// RetractHeight then falls back to the clearance, 5.
TEST_F(AppConfigTest, AnEarlierFileKeepsFileOrderAndTheClearanceAsRetract) {
    writeFile(R"(<configuration><AppConfig clearance="5" metric="False"/></configuration>)");
    const AppConfig record = load();
    EXPECT_EQ(record.order, DrillOrder::File);
    EXPECT_FALSE(record.retract);
    EXPECT_EQ(RetractHeight(record), 5.0);
    // Rapid speeds not set are 1500 mm/min in the program's units.
    EXPECT_DOUBLE_EQ(RapidXYSpeed(record), 1500 / 25.4);
    EXPECT_DOUBLE_EQ(RapidZSpeed(record), 1500 / 25.4);
    AppConfig metric;
    EXPECT_EQ(RapidXYSpeed(metric), 1500.0);
    // A rapid speed that is set is used as given, with no default or conversion.
    metric.rapidZSpeed = 600;
    EXPECT_EQ(RapidZSpeed(metric), 600.0);

    // What was never set is not written, so it goes on following its default.
    ASSERT_TRUE(SaveConfig(record, sink, path));
    // retract stays unwritten because the record loaded it as unset.
    for (const std::string& pair : savedAttributes())
        EXPECT_EQ(pair.find("retract"), std::string::npos) << pair;
    EXPECT_THAT(savedAttributes(), ::testing::Contains("order=file"));
}

// The malformed file is kept under the first free name of .bad, .bad.1, .bad.2 and so on. Here
// .bad holds an earlier copy and .bad.1 is a link, so the copy lands at .bad.2.
TEST_F(AppConfigTest, SavingKeepsAMalformedFileBesideItselfNeverOverAnEarlierCopy) {
    const std::string malformed = "<configuration><AppConfig clearance=\"3\">";
    writeFile(malformed);
    scratch.write("Config.xml.bad", "an earlier copy");
    std::string expected = path + ".bad.1";
#ifndef _WIN32
    // A link, even one to nowhere, is a name taken: it is neither followed nor replaced.
    std::filesystem::create_symlink(scratch.path() / "victim", path + ".bad.1");
    expected = path + ".bad.2";
#endif
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports,
                ElementsAre("Kept the malformed configuration file as '" + expected + "'"));
    // The kept copy holds the malformed bytes unchanged, and the earlier .bad is untouched.
    EXPECT_EQ(test::ReadFileBytes(expected), malformed);
    EXPECT_EQ(test::ReadFileBytes(path + ".bad"), "an earlier copy");
    // victim was never created, which shows the link at .bad.1 was not written through.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "victim"));
    EXPECT_EQ(savedAttributes().size(), 14u);

    // The fresh file reads: saving again keeps no further copy.
    reports.clear();
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(path + ".bad.3"));
}

TEST_F(AppConfigTest, RefusesToSaveOverWhatCannotBeKept) {
    const std::string folder = (scratch.path() / "folder.xml").string();
    std::filesystem::create_directory(folder);
    // A folder at the settings path is refused by name, and the folder is left in place.
    EXPECT_FALSE(SaveConfig(AppConfig(), sink, folder));
    EXPECT_THAT(reports,
                ElementsAre("Could not save the settings to '" + folder + "': it is a folder"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
#ifndef _WIN32
    // A copy that fails part way (here a full disk) is deleted, and the file stays as it was.
    const std::string malformed = "<configuration>" + std::string(8000, ' ');
    writeFile(malformed);
    reports.clear();
    bool saved = true;
    {
        // The limit is scoped so that it applies only during the save, and the later reads are not
        // affected.
        const test::FileSizeLimit full(4096);
        saved = SaveConfig(AppConfig(), sink, path);
    }
    EXPECT_FALSE(saved);
    EXPECT_THAT(reports, ElementsAre("Could not save the settings to '" + path +
                                     "': cannot keep a copy of the malformed file as '" + path +
                                     ".bad': " + std::strerror(EFBIG)));
    // The whole save is abandoned: the file is unchanged and no partial .bad remains.
    EXPECT_EQ(readFile(), malformed);
    EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
#endif
}

// SaveConfigAndNotice returns whether the save succeeded, together with the text of every line it
// also sends to the sink, joined by newlines.
TEST_F(AppConfigTest, SavingAtCloseSaysWhatTheOperatorMustSee) {
    struct Case {
        const char* name;
        const char* file;  // none: no file yet
        bool saved;
        std::string text;
    };
    const Case cases[] = {
        {"no file yet", nullptr, true, ""},
        {"a good file", "<configuration/>", true, ""},
        {"a malformed file", "<configuration>", true,
         "Kept the malformed configuration file as '" + path + ".bad'"},
        {"a foreign root", "<settings/>", false,
         "Could not save the settings to '" + path +
             "': its root element is 'settings', not 'configuration'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the file and any .bad from the previous case are removed, so each case starts from
        // the state its name describes.
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".bad");
        if (c.file)
            writeFile(c.file);
        reports.clear();
        const SaveNotice notice = SaveConfigAndNotice(AppConfig(), sink, path);
        EXPECT_EQ(notice.saved, c.saved);
        EXPECT_EQ(notice.text, c.text);
        // The log gets the same lines.
        if (c.text.empty()) {
            EXPECT_THAT(reports, IsEmpty());
        } else {
            EXPECT_THAT(reports, ElementsAre(c.text));
        }
    }
#ifndef _WIN32
    // A copy kept, then the disk full: both lines, the reason last.
    writeFile("<configuration>");
    std::filesystem::remove(path + ".bad");
    AppConfig large;
    large.initString = std::string(100000, 'G');
    SaveNotice notice;
    {
        const test::FileSizeLimit full(4096);
        notice = SaveConfigAndNotice(large, sink, path);
    }
    EXPECT_FALSE(notice.saved);
    EXPECT_EQ(notice.text, "Kept the malformed configuration file as '" + path + ".bad'\n" +
                               "Could not save the settings to '" + path +
                               "': " + std::strerror(EFBIG));
#endif
}

// The file contains an AppConfig with clearance 3, yet load returns defaults: a root other than
// configuration is ignored entirely.
TEST_F(AppConfigTest, RefusesAForeignRootAndLeavesItUntouched) {
    const std::string foreign = "<settings><AppConfig clearance=\"3\"/></settings>";
    writeFile(foreign);
    EXPECT_EQ(load(), AppConfig());
    EXPECT_THAT(reports, ElementsAre("Ignored configuration file '" + path +
                                     "': its root element is 'settings', not 'configuration'"));
    reports.clear();
    // Saving refuses instead of overwriting, and the foreign bytes stay exactly as they were.
    EXPECT_FALSE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, ElementsAre("Could not save the settings to '" + path +
                                     "': its root element is 'settings', not 'configuration'"));
    EXPECT_EQ(readFile(), foreign);
}

#ifndef _WIN32
TEST_F(AppConfigTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string old = "<configuration><AppConfig clearance=\"3\"/></configuration>";
    writeFile(old);
    AppConfig record;
    // 100000 characters in initString push the new file past the 4096-byte limit.
    record.initString = std::string(100000, 'G');
    bool saved_ok = true;
    {
        const test::FileSizeLimit full(4096);
        saved_ok = SaveConfig(record, sink, path);
    }

    EXPECT_FALSE(saved_ok);
    EXPECT_THAT(reports, ElementsAre("Could not save the settings to '" + path +
                                     "': " + std::strerror(EFBIG)));
    EXPECT_EQ(readFile(), old);
    // Only Config.xml remains in the folder, so no partly written file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                            std::filesystem::directory_iterator()),
              1);  // no half-written file left beside it
}

#endif

TEST_F(AppConfigTest, ReportsAFolderThatDoesNotExist) {
    // The parent folder does not exist, so saving cannot create its file.
    const std::string nowhere = (scratch.path() / "missing" / "Config.xml").string();
    EXPECT_FALSE(SaveConfig(AppConfig(), sink, nowhere));
    ASSERT_EQ(reports.size(), 1u);
#ifdef _WIN32
    // On Windows only the prefix is checked; elsewhere the exact message with ENOENT is expected.
    EXPECT_THAT(reports[0],
                ::testing::StartsWith("Could not save the settings to '" + nowhere + "': "));
#else
    EXPECT_EQ(reports[0], "Could not save the settings to '" + nowhere +
                              "': cannot create a file beside it: " + std::strerror(ENOENT));
#endif
}

}  // namespace
}  // namespace holvane
