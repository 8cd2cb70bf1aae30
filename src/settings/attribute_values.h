#pragma once

#include <charconv>
#include <optional>
#include <string>

#include "settings/config_document.h"

// Reading the attributes of one element of Config.xml.
namespace holvane {

// The value of the attribute name, or none.
inline std::optional<std::string> FindAttribute(const ConfigDocument::Attributes& attributes,
                                                const char* name) {
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// text as a whole decimal integer of the type, or none when it is missing, is anything else or
// does not fit.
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

}  // namespace holvane
