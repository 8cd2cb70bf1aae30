#pragma once

#include <string>

#include "base/report_sink.h"
#include "settings/app_config.h"

namespace holvane {

// Which controller the window talks to, from the optional Controller element of Config.xml
// (attributes backend, host, port).
struct ControllerSettings {
#ifdef _WIN32
    std::string backend = "mach";
#else
    std::string backend = "linuxcnc";
#endif
    std::string host = "127.0.0.1";
    int port = 5007;

    bool operator==(const ControllerSettings&) const = default;
};

// The backends this build knows: "mach" on Windows; elsewhere "linuxcnc" and "sim" (holvane-sim,
// which speaks LinuxCNC's remote shell).
bool IsKnownBackend(const std::string& backend);

// The name the window shows for a backend: "LinuxCNC", "Simulator" or "Mach".
std::string BackendTitle(const std::string& backend);

// Reads the first /configuration/Controller of the file at path. Missing element or
// attributes give the defaults; a bad value is reported to sink as one line and its default
// used. A missing or malformed file gives the defaults silently (LoadConfig reports it).
ControllerSettings LoadControllerSettings(const ReportSink& sink,
                                          const std::string& path = kConfigFileName);

}  // namespace holvane
