/*
 * Tests that LoadFitSettings reads the RegistrationFit element, with a default tolerance that
 * depends on the program's units, and that SaveFitSettings writes it back without disturbing the
 * file's other elements. The loader is given the metric flag and a callback that collects one line
 * per value it rejects; each case writes or removes the same file first. The save test reads the
 * element back, checks a neighbouring element through LoadControllerSettings and checks the order
 * of the root's children with XmlOutline.
 */
#include "settings/fit_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/controller_settings.h"
#include "settings/xml_outline.h"
#include "support/scratch_dir.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;

// Default tolerance is 0.05 when metric and 0.002 otherwise. Blanks around a number are accepted
// (" 0.02 " reads as 0.02), while "0", a decimal comma ("0,05") and a rigid value other than true
// or false are refused and replaced by the default for the units. A malformed file yields defaults
// with no report from this loader.
TEST(LoadFitSettings, ReadsTheElementInProgramUnitsAndReportsBadValues) {
    test::ScratchDir scratch;
    const std::string path = (scratch.path() / "Config.xml").string();
    struct Case {
        std::string file;  // empty: no file at all
        bool metric;
        FitSettings expected;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"", true, {false, 0.05}, {}},
        {"", false, {false, 0.002}, {}},
        {"<configuration><AppConfig/></configuration>", false, {false, 0.002}, {}},
        {"<configuration><RegistrationFit rigid=\"true\" tolerance=\" 0.02 \"/></configuration>",
         true,
         {true, 0.02},
         {}},
        {"<configuration><RegistrationFit rigid=\"maybe\" tolerance=\"0\"/></configuration>",
         false,
         {false, 0.002},
         {"RegistrationFit setting rigid 'maybe' is not usable; using False",
          "RegistrationFit setting tolerance '0' is not usable; using 0.002"}},
        {"<configuration><RegistrationFit tolerance=\"0,05\"/></configuration>",
         true,
         {false, 0.05},
         {"RegistrationFit setting tolerance '0,05' is not usable; using 0.05"}},
        {"<configuration><RegistrationFit tolerance", true, {false, 0.05}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.empty() ? "(no file)" : c.file);
        // Removing the file keeps an empty case from reading the previous case's file.
        std::filesystem::remove(path);
        if (!c.file.empty())
            scratch.write("Config.xml", c.file);
        std::vector<std::string> reports;
        const FitSettings read = LoadFitSettings(
            c.metric, [&reports](std::string_view line) { reports.emplace_back(line); }, path);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(reports, c.reports);
    }
}

// The saved element is appended after the elements already there: Controller and AppConfig keep
// their places and RegistrationFit comes last.
TEST(SaveFitSettings, RoundTripsAndKeepsTheOtherElements) {
    test::ScratchDir scratch;
    const std::string path = scratch.write(
        "Config.xml",
        "<configuration><Controller backend=\"sim\" port=\"6000\"/><AppConfig/></configuration>");
    // An inch-sized tolerance read back with metric true, so the round trip shows the value is
    // stored as given.
    const FitSettings settings{true, 0.0508};
    ASSERT_TRUE(SaveFitSettings(settings, nullptr, path));
    EXPECT_EQ(LoadFitSettings(true, nullptr, path), settings);
    EXPECT_EQ(LoadControllerSettings(nullptr, path).port, 6000);
    EXPECT_THAT(test::OutlineOf(test::ReadFileBytes(path)).childNames(),
                ElementsAre("Controller", "AppConfig", "RegistrationFit"));
}

}  // namespace
}  // namespace holvane
