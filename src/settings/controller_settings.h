#pragma once

#include <string>

#include "base/report_sink.h"
#include "settings/app_config.h"

namespace holvane {

// grbl's serial speed, and the serial port and TCP port used when the settings name none.
inline constexpr int kDefaultGrblBaud = 115200;
#ifdef _WIN32
inline constexpr const char* kDefaultGrblSerialPort = "COM3";
#else
inline constexpr const char* kDefaultGrblSerialPort = "/dev/ttyUSB0";
#endif
inline constexpr int kDefaultGrblTcpPort = 23;

// The serial speeds grbl boards use that every system can set.
bool IsUsableBaud(int baud);

// Which controller the window talks to, from the optional Controller element of Config.xml
// (attributes backend, host, port, baud).
//
// grbl is reached through a serial port, port naming the device and baud its speed
// (<Controller backend="grbl" port="/dev/ttyUSB0" baud="115200"/>), or over TCP when a host is
// given, port then being the TCP port (<Controller backend="grbl" host="10.0.0.7" port="23"/>).
struct ControllerSettings {
#ifdef _WIN32
    std::string backend = "mach";
#else
    std::string backend = "linuxcnc";
#endif
    std::string host = "127.0.0.1";
    int port = 5007;
    // grbl: the serial port's device; empty when grbl is reached over TCP at host:port.
    std::string serialPort;
    int baud = kDefaultGrblBaud;

    bool operator==(const ControllerSettings&) const = default;
};

// The backends this build knows: "mach" on Windows; elsewhere "linuxcnc" and "sim" (holvane-sim,
// which speaks LinuxCNC's remote shell); "grbl" everywhere.
bool IsKnownBackend(const std::string& backend);

// The name the window shows for a backend: "LinuxCNC", "Simulator", "Mach" or "grbl".
std::string BackendTitle(const std::string& backend);

// Reads the first /configuration/Controller of the file at path. Missing element or
// attributes give the defaults (for grbl: the serial port kDefaultGrblSerialPort, or TCP port
// kDefaultGrblTcpPort when a host is given); a bad value is reported to sink as one line and its
// default used. A missing or malformed file gives the defaults silently (LoadConfig reports it).
ControllerSettings LoadControllerSettings(const ReportSink& sink,
                                          const std::string& path = kConfigFileName);

}  // namespace holvane
