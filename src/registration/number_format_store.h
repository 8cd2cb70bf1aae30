#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/report_sink.h"
#include "job/number_format.h"
#include "registration/registration_store.h"
#include "settings/app_config.h"

namespace holvane {

// A number format the operator chose for one drill file, as it was when chosen.
struct RememberedFormat {
    DrillFileStamp file;
    FormatChoice format;
    bool operator==(const RememberedFormat&) const = default;
};

// How many files' formats are kept, most recently chosen first.
inline constexpr std::size_t kMaxRememberedFormats = 32;

// The formats kept in the NumberFormats element of the settings file at path, one File element
// inside it per drill file (attributes file, size, modified, format as FormatChoiceText). An
// entry that cannot be read is reported to sink as one line and left out; a missing or
// malformed file gives none silently (LoadConfig reports it).
std::vector<RememberedFormat> LoadRememberedFormats(const ReportSink& sink,
                                                    const std::string& path = kConfigFileName);

// Writes formats as the first /configuration/NumberFormats of the file at path, keeping
// everything else, as SaveConfig does. Returns true when saved.
bool SaveRememberedFormats(const std::vector<RememberedFormat>& formats, const ReportSink& sink,
                           const std::string& path = kConfigFileName);

// The format remembered for the drill file stamp (same path, size and modification time).
std::optional<FormatChoice> RememberedFormatFor(const std::vector<RememberedFormat>& formats,
                                                const DrillFileStamp& stamp);

// Puts format first for the drill file stamp, in place of what its path had; none forgets the
// path's format. At most kMaxRememberedFormats stay.
void RememberFormat(std::vector<RememberedFormat>& formats, const DrillFileStamp& stamp,
                    const std::optional<FormatChoice>& format);

}  // namespace holvane
