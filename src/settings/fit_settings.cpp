/*
 * Reads and writes the RegistrationFit element. Defaults depend on whether the program is metric.
 * LoadFitSettings overrides a default with each attribute that passes its check and reports the
 * rest. SaveFitSettings writes both attributes through SaveConfigElement.
 */
#include "settings/fit_settings.h"

#include <cmath>

#include "base/number_text.h"
#include "settings/config_file.h"

namespace holvane {
namespace {

constexpr const char* kElement = "RegistrationFit";

// A tolerance beyond this, in either unit, would report nothing on any board.
constexpr double kLargestTolerance = 1000.0;

}  // namespace

FitSettings DefaultFitSettings(bool metric) {
    FitSettings settings;
    // The two defaults are close but not equal: 0.002 in is 0.0508 mm.
    settings.tolerance = metric ? 0.05 : 0.002;
    return settings;
}

FitSettings LoadFitSettings(bool metric, const ReportSink& sink, const std::string& path) {
    FitSettings settings = DefaultFitSettings(metric);
    const std::unique_ptr<ConfigDocument> document = ReadConfigDocument(path);
    if (!document)
        return settings;
    auto report = [&](const std::string& what, const std::string& used) {
        if (sink)
            sink(std::string(kElement) + " setting " + what + " is not usable; using " + used);
    };
    if (const std::optional<std::string> rigid = document->attribute(kElement, "rigid")) {
        // Case and surrounding blanks are ignored, so " true " is read as TRUE; saving writes
        // "True" or "False".
        const std::string text = ToUpperAscii(std::string(TrimBlanks(*rigid)));
        if (text == "TRUE" || text == "FALSE") {
            settings.rigid = text == "TRUE";
        } else {
            report("rigid '" + *rigid + "'", "False");
        }
    }
    if (const std::optional<std::string> tolerance = document->attribute(kElement, "tolerance")) {
        double value = 0.0;
        // The trimmed value must be above zero and at most kLargestTolerance, so "0" or "1500"
        // keeps the default.
        if (ParseWholeDecimal(TrimBlanks(*tolerance), value) && value > 0.0 &&
            value <= kLargestTolerance) {
            settings.tolerance = value;
        } else {
            report("tolerance '" + *tolerance + "'", FormatGeneral(settings.tolerance, 6));
        }
    }
    return settings;
}

bool SaveFitSettings(const FitSettings& settings, const ReportSink& sink, const std::string& path) {
    // putChild replaces the whole element, so any children the old RegistrationFit had are
    // dropped.
    const ConfigElement element{kElement,
                                {{"rigid", settings.rigid ? "True" : "False"},
                                 {"tolerance", FormatShortest(settings.tolerance)}},
                                {}};
    return SaveConfigElement(element, sink, path);
}

}  // namespace holvane
