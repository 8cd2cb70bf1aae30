#pragma once

#include <string>

#include "base/report_sink.h"
#include "settings/app_config.h"

namespace holvane {

// How the registration fits located pads, from the optional RegistrationFit element of
// Config.xml (attributes rigid, tolerance).
struct FitSettings {
    bool rigid = false;       // two pads keep the board's scale instead of fitting one
    double tolerance = 0.05;  // residual above which a pad is reported, program units
    bool operator==(const FitSettings&) const = default;
};

// The defaults in the program's units (metric: millimetres): not rigid, tolerance 0.05 mm or
// 0.002 in.
FitSettings DefaultFitSettings(bool metric);

// Reads the first /configuration/RegistrationFit of the file at path; the tolerance is in the
// program's units (metric), as typed. Missing element or attributes give the defaults; a bad
// value is reported to sink as one line and its default used. A missing or malformed file gives
// the defaults silently (LoadConfig reports it).
FitSettings LoadFitSettings(bool metric, const ReportSink& sink,
                            const std::string& path = kConfigFileName);

// Writes settings as the first /configuration/RegistrationFit of the file at path, keeping
// everything else, as SaveConfig does. Returns true when saved.
bool SaveFitSettings(const FitSettings& settings, const ReportSink& sink,
                     const std::string& path = kConfigFileName);

}  // namespace holvane
