#include "settings/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include "settings/xml_outline.h"
#include "support/scratch_dir.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AppConfigTest : public ::testing::Test {
protected:
    test::ScratchDir scratch;
    std::string path = (scratch.path() / "Config.xml").string();
    std::vector<std::string> reports;
    ReportSink sink = [this](std::string_view line) { reports.emplace_back(line); };

    void writeFile(const std::string& text) { scratch.write("Config.xml", text); }
    std::string readFile() const { return test::ReadFileBytes(path); }
    AppConfig load() {
        AppConfig record;
        LoadConfig(record, sink, path);
        return record;
    }
    // The attributes of the first AppConfig as name=value pairs, in file order.
    std::vector<std::string> savedAttributes() const {
        const test::XmlOutline outline = test::OutlineOf(readFile());
        std::vector<std::string> pairs;
        if (const auto* element = outline.first("AppConfig")) {
            for (const auto& [name, value] : element->attributes)
                pairs.push_back(name + "=" + value);
        }
        return pairs;
    }
};

TEST_F(AppConfigTest, MissingFileReportsTwoLinesKeepsDefaultsAndSavesAFreshFile) {
    AppConfig fresh;
    fresh.order = DrillOrder::Shortest;  // a new installation drills in the shortest order
    EXPECT_EQ(load(), fresh);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "Failed to open configuration file '" + path + "'");
#ifdef _WIN32
    EXPECT_THAT(reports[1], ::testing::StartsWith("Reason: "));  // MSXML's own words
#else
    EXPECT_EQ(reports[1], "Reason: File was not found");
#endif
    reports.clear();
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_THAT(
        savedAttributes(),
        ElementsAre("clearance=10", "drillDepth=-2.6", "routeStepping=False", "routeStep=0",
                    "plungeSpeed=120", "routeSpeed=450", "cannedDrill=False", "cannedCode=G81",
                    "metric=True", "initString=", "order=file", "toolChangeTime=60"));
    const test::XmlOutline outline = test::OutlineOf(readFile());
    EXPECT_EQ(outline.rootName, "configuration");
    EXPECT_FALSE(outline.declaration);  // no declaration, no comment
    EXPECT_EQ(outline.commentsBeforeRoot, 0);
    EXPECT_THAT(outline.childNames(), ElementsAre("AppConfig"));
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
    record.cannedCode = "G83 <&\"'>";
    record.metric = false;
    record.initString = "G21 (%s %d) \"quoted\" & <tag>\tTab";
    record.order = DrillOrder::Shortest;
    record.retract = 1.5;
    record.rapidXYSpeed = 3000;
    record.rapidZSpeed = 800;
    record.toolChangeTime = 25;
    ASSERT_TRUE(SaveConfig(record, sink, path));
    EXPECT_EQ(load(), record);
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(AppConfigTest, ReadsEachKindByItsRules) {
    struct Case {
        const char* attributes;
        AppConfig expected;
    };
    auto with = [](auto change) {
        AppConfig record;
        change(record);
        return record;
    };
    const Case cases[] = {
        {R"(clearance=" 12.5 ")", with([](AppConfig& r) { r.clearance = 12.5; })},
        {R"(clearance="12.5mm")", with([](AppConfig& r) { r.clearance = 12.5; })},
        {R"(clearance="abc")", AppConfig()},
        {R"(clearance="")", AppConfig()},
        {R"(clearance="inf")", AppConfig()},
        {R"(drillDepth="-1e1")", with([](AppConfig& r) { r.drillDepth = -10; })},
        {R"(metric="TRUE")", AppConfig()},
        {R"(metric="False")", with([](AppConfig& r) { r.metric = false; })},
        {R"(metric="fAlSe")", with([](AppConfig& r) { r.metric = false; })},
        {R"(metric="0")", AppConfig()},
        {R"(metric="no")", AppConfig()},
        {R"(metric=" false")", AppConfig()},
        {R"(cannedDrill="yes")", AppConfig()},
        {R"(routeStepping="True")", with([](AppConfig& r) { r.routeStepping = true; })},
        {R"(cannedCode="")", with([](AppConfig& r) { r.cannedCode = ""; })},
        {R"(initString=" M3 S1000 ")", with([](AppConfig& r) { r.initString = " M3 S1000 "; })},
        {R"(Clearance="3")", AppConfig()},
        {R"(order="shortest")", with([](AppConfig& r) { r.order = DrillOrder::Shortest; })},
        {R"(order="Shortest")", with([](AppConfig& r) { r.order = DrillOrder::Shortest; })},
        {R"(order="FILE")", AppConfig()},
        {R"(order="fast")", AppConfig()},
        {R"(retract=" 1.5 ")", with([](AppConfig& r) { r.retract = 1.5; })},
        {R"(retract="x")", AppConfig()},
        {R"(rapidXYSpeed="3000")", with([](AppConfig& r) { r.rapidXYSpeed = 3000; })},
        {R"(rapidZSpeed="500")", with([](AppConfig& r) { r.rapidZSpeed = 500; })},
        {R"(toolChangeTime="15")", with([](AppConfig& r) { r.toolChangeTime = 15; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        writeFile(std::string("<configuration><AppConfig ") + c.attributes + "/></configuration>");
        EXPECT_EQ(load(), c.expected);
    }
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(AppConfigTest, WritesNumbersWithSixSignificantDigits) {
    AppConfig record;
    record.plungeSpeed = 0.1234567;
    record.routeSpeed = 1234567;
    record.clearance = 1e-5;
    ASSERT_TRUE(SaveConfig(record, sink, path));
    const auto pairs = savedAttributes();
    EXPECT_EQ(pairs[0], "clearance=1e-05");
    EXPECT_EQ(pairs[1], "drillDepth=-2.6");
    EXPECT_EQ(pairs[4], "plungeSpeed=0.123457");
    EXPECT_EQ(pairs[5], "routeSpeed=1.23457e+06");
    EXPECT_DOUBLE_EQ(load().plungeSpeed, 0.123457);
}

TEST_F(AppConfigTest, ReplacesTheFirstAppConfigInPlaceAndKeepsTheRest) {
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
    EXPECT_EQ(load().clearance, 7.0);
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, IsEmpty());

    const test::XmlOutline outline = test::OutlineOf(readFile());
    EXPECT_THAT(outline.childNames(), ElementsAre("Controller", "# the drill settings ",
                                                  "AppConfig", "Other", "AppConfig"));
    const auto* first = outline.first("AppConfig");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->attributes.front(),
              std::make_pair(std::string("clearance"), std::string("10")));
    for (const auto& attribute : first->attributes)
        EXPECT_NE(attribute.first, "legacy");
    EXPECT_FALSE(first->hasChildren);
    EXPECT_EQ(outline.children[4].attributes.front().second, "99");
    EXPECT_THAT(outline.rootAttributes,
                ElementsAre(std::make_pair(std::string("owner"), std::string("bench 2"))));
    EXPECT_EQ(outline.first("Controller")->attributes.back().second, "5007");
    EXPECT_EQ(outline.commentsBeforeRoot, 1);
    EXPECT_TRUE(outline.declaration);
}

TEST_F(AppConfigTest, EmptyRootGetsAppConfigAppendedLast) {
    writeFile("<configuration><Controller backend=\"linuxcnc\"/></configuration>");
    EXPECT_EQ(load(), AppConfig());
    EXPECT_THAT(reports, IsEmpty());
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(test::OutlineOf(readFile()).childNames(), ElementsAre("Controller", "AppConfig"));
}

TEST_F(AppConfigTest, MalformedFileIsReportedAndReplacedBySaving) {
    writeFile("<configuration><AppConfig clearance=\"3\">");
    EXPECT_EQ(load(), AppConfig());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "Failed to open configuration file '" + path + "'");
    EXPECT_THAT(reports[1], ::testing::StartsWith("Reason: "));
    EXPECT_GT(reports[1].size(), 8u);
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_EQ(savedAttributes().size(), 12u);
}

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
    metric.rapidZSpeed = 600;
    EXPECT_EQ(RapidZSpeed(metric), 600.0);

    // What was never set is not written, so it goes on following its default.
    ASSERT_TRUE(SaveConfig(record, sink, path));
    for (const std::string& pair : savedAttributes())
        EXPECT_EQ(pair.find("retract"), std::string::npos) << pair;
    EXPECT_THAT(savedAttributes(), ::testing::Contains("order=file"));
}

TEST_F(AppConfigTest, RefusesAForeignRootAndLeavesItUntouched) {
    const std::string foreign = "<settings><AppConfig clearance=\"3\"/></settings>";
    writeFile(foreign);
    EXPECT_EQ(load(), AppConfig());
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_FALSE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, ElementsAre("Failed to save configuration file '" + path +
                                     "': its root element is 'settings', not 'configuration'"));
    EXPECT_EQ(readFile(), foreign);
}

#ifndef _WIN32
TEST_F(AppConfigTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string old = "<configuration><AppConfig clearance=\"3\"/></configuration>";
    writeFile(old);
    AppConfig record;
    record.initString = std::string(100000, 'G');
    // A file size limit makes the write fail part way, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &tight);
    const bool saved_ok = SaveConfig(record, sink, path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved_ok);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], ::testing::StartsWith("Failed to save configuration file '" + path));
    EXPECT_EQ(readFile(), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                            std::filesystem::directory_iterator()),
              1);  // no half-written file left beside it
}

#endif

TEST_F(AppConfigTest, ReportsAFolderThatDoesNotExist) {
    const std::string nowhere = (scratch.path() / "missing" / "Config.xml").string();
    EXPECT_FALSE(SaveConfig(AppConfig(), sink, nowhere));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0],
                ::testing::StartsWith("Failed to save configuration file '" + nowhere + "': "));
}

}  // namespace
}  // namespace holvane
