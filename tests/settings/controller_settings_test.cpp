/*
 * Tests that LoadControllerSettings reads the Controller element of a settings file, keeps each
 * usable attribute, falls back per attribute otherwise and reports each fallback as one line
 * through its callback, and that SaveConfig keeps the element. The first test runs a table of
 * cases against one file path, writing or removing the file before each call. The loader's result
 * and its reports are both compared with the case.
 */
#include "settings/controller_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A case with no file, with no Controller element or with a malformed file expects the defaults
// and no report from this loader. Otherwise each unusable attribute adds one report, in the order
// backend, host, port, baud.
TEST(LoadControllerSettings, ReadsTheControllerElementAndReportsBadValues) {
    test::ScratchDir scratch;
    const std::string path = (scratch.path() / "Config.xml").string();
    struct Case {
        std::string file;  // empty: no file at all
        ControllerSettings expected;
        std::vector<std::string> reports;
    };
    // Builds an expected value; fields not set here keep ControllerSettings' own defaults.
    auto with = [](const char* backend, const char* host, int port) {
        ControllerSettings s;
        s.backend = backend;
        s.host = host;
        s.port = port;
        return s;
    };
    // The serial form of grbl: the port attribute holds a device path, and baud goes with it.
    auto grbl = [](const char* serialPort, int baud) {
        ControllerSettings s;
        s.backend = "grbl";
        s.serialPort = serialPort;
        s.baud = baud;
        return s;
    };
    // grbl over TCP: when a host is given, port is a number again and the serial fields stay at
    // their defaults.
    auto grblTcp = [](const char* host, int port) {
        ControllerSettings s;
        s.backend = "grbl";
        s.host = host;
        s.port = port;
        return s;
    };
    const ControllerSettings defaults;
    // For example, backend "fanuc", host "" and port "99999" give three reports and a result equal
    // to the defaults. With backend grbl and a host, port "/dev/ttyUSB0" is refused and replaced
    // by the TCP port 23.
    const Case cases[] = {
        {"", defaults, {}},
        {"<configuration/>", defaults, {}},
        {"<configuration><AppConfig/></configuration>", defaults, {}},
        {"<configuration><Controller backend=\"" + defaults.backend +
             "\" host=\"bench-7.local\" port=\"5008\"/></configuration>",
         with(defaults.backend.c_str(), "bench-7.local", 5008),
         {}},
        {"<configuration><Controller host=\"10.0.0.2\"/></configuration>",
         with(defaults.backend.c_str(), "10.0.0.2", 5007),
         {}},
        {"<configuration><Controller backend=\"fanuc\" host=\"\" port=\"99999\"/></configuration>",
         defaults,
         {"Controller setting backend 'fanuc' is not usable; using " + defaults.backend,
          "Controller setting host '' is not usable; using 127.0.0.1",
          "Controller setting port '99999' is not usable; using 5007"}},
        {"<configuration><Controller host=\"a b\" port=\"50x\"/></configuration>",
         defaults,
         {"Controller setting host 'a b' is not usable; using 127.0.0.1",
          "Controller setting port '50x' is not usable; using 5007"}},
        {"<configuration><Controller port", defaults, {}},  // malformed: LoadConfig reports
        // grbl on a serial port, or over TCP when a host is given.
        {"<configuration><Controller backend=\"grbl\" port=\"/dev/ttyACM1\" baud=\"57600\"/>"
         "</configuration>",
         grbl("/dev/ttyACM1", 57600),
         {}},
        {"<configuration><Controller backend=\"grbl\"/></configuration>",
         grbl(kDefaultGrblSerialPort, kDefaultGrblBaud),
         {}},
        {"<configuration><Controller backend=\"grbl\" port=\"\" baud=\"115201\"/></configuration>",
         grbl(kDefaultGrblSerialPort, kDefaultGrblBaud),
         {std::string("Controller setting port '' is not usable; using ") + kDefaultGrblSerialPort,
          "Controller setting baud '115201' is not usable; using 115200"}},
        {"<configuration><Controller backend=\"grbl\" host=\"10.0.0.7\"/></configuration>",
         grblTcp("10.0.0.7", kDefaultGrblTcpPort),
         {}},
        {"<configuration><Controller backend=\"grbl\" host=\"10.0.0.7\" port=\"/dev/ttyUSB0\"/>"
         "</configuration>",
         grblTcp("10.0.0.7", kDefaultGrblTcpPort),
         {"Controller setting port '/dev/ttyUSB0' is not usable; using 23"}},
    };
    // Each case starts from the same path, so the previous case's file is removed first; without
    // this a no-file case would read the last file written.
    for (const Case& c : cases) {
        // Names the case's file in any failure message.
        SCOPED_TRACE(c.file.empty() ? "(no file)" : c.file);
        std::filesystem::remove(path);
        if (!c.file.empty())
            scratch.write("Config.xml", c.file);
        std::vector<std::string> reports;
        const ControllerSettings read = LoadControllerSettings(
            [&reports](std::string_view line) { reports.emplace_back(line); }, path);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(reports, c.reports);
    }
}

// SaveConfig writes only the AppConfig part; the Controller element written beforehand must still
// read back with port 6000.
TEST(SaveConfig, KeepsTheControllerElement) {
    test::ScratchDir scratch;
    const std::string path = scratch.write(
        "Config.xml",
        "<configuration><Controller backend=\"linuxcnc\" port=\"6000\"/></configuration>");
    // A null reporter is passed to both calls, so neither needs one to work.
    ASSERT_TRUE(SaveConfig(AppConfig(), nullptr, path));
    EXPECT_EQ(LoadControllerSettings(nullptr, path).port, 6000);
}

}  // namespace
}  // namespace holvane
