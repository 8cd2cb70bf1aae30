#include "settings/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <pugixml.hpp>

#include <csignal>
#include <fstream>
#include <sstream>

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
    std::string readFile() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    AppConfig load() {
        AppConfig record;
        LoadConfig(record, sink, path);
        return record;
    }
    // The attributes of the first AppConfig as name=value pairs, in file order.
    std::vector<std::string> savedAttributes() const {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_file(path.c_str()));
        std::vector<std::string> pairs;
        for (const auto& attribute :
             document.child("configuration").child("AppConfig").attributes())
            pairs.push_back(std::string(attribute.name()) + "=" + attribute.value());
        return pairs;
    }
};

TEST_F(AppConfigTest, MissingFileReportsTwoLinesKeepsDefaultsAndSavesAFreshFile) {
    EXPECT_EQ(load(), AppConfig());
    EXPECT_THAT(reports, ElementsAre("Failed to open configuration file '" + path + "'",
                                     "Reason: File was not found"));
    reports.clear();
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_THAT(savedAttributes(),
                ElementsAre("clearance=10", "drillDepth=-2.6", "routeStepping=False", "routeStep=0",
                            "plungeSpeed=120", "routeSpeed=450", "cannedDrill=False",
                            "cannedCode=G81", "metric=True", "initString="));
    pugi::xml_document document;
    document.load_file(path.c_str(), pugi::parse_full);
    EXPECT_STREQ(document.first_child().name(), "configuration");
    EXPECT_EQ(document.first_child(), document.last_child());  // no declaration, no comment
    EXPECT_EQ(document.child("configuration").first_child(),
              document.child("configuration").last_child());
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

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(path.c_str(), pugi::parse_full));
    std::vector<std::string> children;
    for (const auto& node : document.child("configuration").children())
        children.push_back(node.type() == pugi::node_comment ? "#" + std::string(node.value())
                                                             : node.name());
    EXPECT_THAT(children, ElementsAre("Controller", "# the drill settings ", "AppConfig", "Other",
                                      "AppConfig"));
    const auto first = document.child("configuration").child("AppConfig");
    EXPECT_STREQ(first.attribute("clearance").value(), "10");
    EXPECT_FALSE(first.attribute("legacy"));
    EXPECT_FALSE(first.first_child());
    EXPECT_STREQ(first.next_sibling("AppConfig").attribute("clearance").value(), "99");
    EXPECT_STREQ(document.child("configuration").attribute("owner").value(), "bench 2");
    EXPECT_STREQ(document.child("configuration").child("Controller").attribute("port").value(),
                 "5007");
    EXPECT_NE(readFile().find("<!-- workshop settings -->"), std::string::npos);
    EXPECT_NE(readFile().find("<?xml"), std::string::npos);
}

TEST_F(AppConfigTest, EmptyRootGetsAppConfigAppendedLast) {
    writeFile("<configuration><Controller backend=\"linuxcnc\"/></configuration>");
    EXPECT_EQ(load(), AppConfig());
    EXPECT_THAT(reports, IsEmpty());
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(path.c_str()));
    EXPECT_STREQ(document.child("configuration").first_child().name(), "Controller");
    EXPECT_STREQ(document.child("configuration").last_child().name(), "AppConfig");
}

TEST_F(AppConfigTest, MalformedFileIsReportedAndReplacedBySaving) {
    writeFile("<configuration><AppConfig clearance=\"3\">");
    EXPECT_EQ(load(), AppConfig());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "Failed to open configuration file '" + path + "'");
    EXPECT_THAT(reports[1], ::testing::StartsWith("Reason: "));
    EXPECT_GT(reports[1].size(), 8u);
    ASSERT_TRUE(SaveConfig(AppConfig(), sink, path));
    EXPECT_EQ(savedAttributes().size(), 10u);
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

TEST_F(AppConfigTest, ReportsAFolderThatDoesNotExist) {
    const std::string nowhere = (scratch.path() / "missing" / "Config.xml").string();
    EXPECT_FALSE(SaveConfig(AppConfig(), sink, nowhere));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0],
                ::testing::StartsWith("Failed to save configuration file '" + nowhere + "': "));
}

}  // namespace
}  // namespace holvane
