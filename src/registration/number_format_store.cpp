/*
 * Keeps the number format chosen for each drill file, both in the settings file and in memory.
 * LoadRememberedFormats turns each File child of the NumberFormats element into an entry and skips
 * entries it cannot read. SaveRememberedFormats writes the whole list back as one new element.
 * RememberFormat keeps the list in memory, newest first and capped at kMaxRememberedFormats.
 * RememberedFormatFor matches on the whole stamp, so a file whose size or time has changed gets no
 * remembered format.
 */
#include "registration/number_format_store.h"

#include <algorithm>
#include <charconv>

#include "settings/attribute_values.h"
#include "settings/config_file.h"

namespace holvane {
namespace {

constexpr const char* kElement = "NumberFormats";
constexpr const char* kFile = "File";

}  // namespace

std::vector<RememberedFormat> LoadRememberedFormats(const ReportSink& sink,
                                                    const std::string& path) {
    std::vector<RememberedFormat> formats;
    const std::unique_ptr<ConfigDocument> document = ReadConfigDocument(path);
    if (!document)
        return formats;
    // A 1-based count of File elements, unusable ones included, so the report names an entry's
    // place in the file.
    std::size_t entry = 0;
    for (const ConfigDocument::Attributes& attributes : document->childrenOf(kElement, kFile)) {
        ++entry;
        const std::optional<std::string> file = FindAttribute(attributes, "file");
        const auto size = ReadInteger<std::uintmax_t>(FindAttribute(attributes, "size"));
        const auto modified = ReadInteger<std::int64_t>(FindAttribute(attributes, "modified"));
        const std::optional<std::string> text = FindAttribute(attributes, "format");
        const ParsedFormatChoice format = ParseFormatChoice(text.value_or(""));
        // An empty path counts as unusable. The report still quotes the path when the attribute is
        // present but empty.
        if (!file || file->empty() || !size || !modified || !format.choice) {
            if (sink)
                sink(std::string(kElement) + " entry " + std::to_string(entry) + " is not usable" +
                     (file ? " ('" + *file + "')" : std::string()) + "; it is left out");
            continue;
        }
        // Readable entries past the cap are dropped without a report.
        if (formats.size() < kMaxRememberedFormats)
            formats.push_back({{*file, *size, *modified}, *format.choice});
    }
    return formats;
}

bool SaveRememberedFormats(const std::vector<RememberedFormat>& formats, const ReportSink& sink,
                           const std::string& path) {
    ConfigElement element{kElement, {}, {}};
    for (const RememberedFormat& remembered : formats) {
        element.children.push_back({kFile,
                                    {{"file", remembered.file.path},
                                     {"size", std::to_string(remembered.file.size)},
                                     {"modified", std::to_string(remembered.file.modified)},
                                     {"format", FormatChoiceText(remembered.format)}}});
    }
    return SaveConfigElement(element, sink, path);
}

std::optional<FormatChoice> RememberedFormatFor(const std::vector<RememberedFormat>& formats,
                                                const DrillFileStamp& stamp) {
    for (const RememberedFormat& remembered : formats) {
        if (remembered.file == stamp)
            return remembered.format;
    }
    return std::nullopt;
}

void RememberFormat(std::vector<RememberedFormat>& formats, const DrillFileStamp& stamp,
                    const std::optional<FormatChoice>& format) {
    // Matches on path alone, so an entry with an older size or time for the same file is replaced
    // as well.
    std::erase_if(formats, [&](const RememberedFormat& r) { return r.file.path == stamp.path; });
    if (format)
        formats.insert(formats.begin(), {stamp, *format});
    // Only the oldest entries at the end are cut. For example, 32 entries plus a new path make 33,
    // and the last one goes.
    if (formats.size() > kMaxRememberedFormats)
        formats.resize(kMaxRememberedFormats);
}

}  // namespace holvane
