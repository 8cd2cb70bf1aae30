#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/report_sink.h"
#include "settings/config_document.h"

namespace holvane {

// One element of the settings file with the elements inside it, each with its attributes.
struct ConfigElement {
    std::string name;
    ConfigDocument::Attributes attributes;
    std::vector<std::pair<std::string, ConfigDocument::Attributes>> children;
};

// The settings file at path, for reading one element of it; null when the file is missing,
// malformed or its root is not "configuration" (LoadConfig reports those).
std::unique_ptr<ConfigDocument> ReadConfigDocument(const std::string& path);

// Writes element in the place of the root's first element of its name in the settings file at
// path (last under the root when there is none), keeping everything else of a readable file, as
// SaveConfig does; creates a fresh document when the file is missing or malformed. The file is
// replaced atomically. A file whose root is not "configuration", or one that cannot be
// written, is left untouched and reported to sink as one line. Returns true when saved.
bool SaveConfigElement(const ConfigElement& element, const ReportSink& sink,
                       const std::string& path);

}  // namespace holvane
