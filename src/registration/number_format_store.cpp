#include "registration/number_format_store.h"

#include <algorithm>
#include <charconv>

#include "settings/config_file.h"

namespace holvane {
namespace {

constexpr const char* kElement = "NumberFormats";
constexpr const char* kFile = "File";

std::optional<std::string> Find(const ConfigDocument::Attributes& attributes, const char* name) {
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

template <class Integer>
std::optional<Integer> ReadInteger(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    Integer value{};
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

}  // namespace

std::vector<RememberedFormat> LoadRememberedFormats(const ReportSink& sink,
                                                    const std::string& path) {
    std::vector<RememberedFormat> formats;
    const std::unique_ptr<ConfigDocument> document = ReadConfigDocument(path);
    if (!document)
        return formats;
    std::size_t entry = 0;
    for (const ConfigDocument::Attributes& attributes : document->childrenOf(kElement, kFile)) {
        ++entry;
        const std::optional<std::string> file = Find(attributes, "file");
        const auto size = ReadInteger<std::uintmax_t>(Find(attributes, "size"));
        const auto modified = ReadInteger<std::int64_t>(Find(attributes, "modified"));
        const std::optional<std::string> text = Find(attributes, "format");
        const ParsedFormatChoice format = ParseFormatChoice(text.value_or(""));
        if (!file || file->empty() || !size || !modified || !format.choice) {
            if (sink)
                sink(std::string(kElement) + " entry " + std::to_string(entry) + " is not usable" +
                     (file ? " ('" + *file + "')" : std::string()) + "; it is left out");
            continue;
        }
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
    std::erase_if(formats, [&](const RememberedFormat& r) { return r.file.path == stamp.path; });
    if (format)
        formats.insert(formats.begin(), {stamp, *format});
    if (formats.size() > kMaxRememberedFormats)
        formats.resize(kMaxRememberedFormats);
}

}  // namespace holvane
