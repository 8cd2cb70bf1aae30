/*
 * Rewrites the encoding that a leading XML declaration names to UTF-8 by scanning the text, and
 * leaves the string as it is when the declaration, the encoding pseudo-attribute or its quoted
 * value cannot be found inside the declaration.
 */
#include "settings/config_document.h"

#include "base/number_text.h"

namespace holvane {

void DeclareUtf8(std::string& xml) {
    constexpr std::string_view kStart = "<?xml";
    if (xml.compare(0, kStart.size(), kStart) != 0 || xml.size() <= kStart.size() ||
        !IsBlank(xml[kStart.size()]))
        return;
    const std::size_t end = xml.find("?>");
    if (end == std::string::npos)
        return;
    // The declaration's pseudo-attributes come in the order version, encoding, standalone.
    constexpr std::string_view kName = "encoding";
    // The search starts after "<?xml" and needs a blank before the name, so that a longer word
    // ending in "encoding" does not count; a match past "?>" lies in the document body and not in
    // the declaration.
    std::size_t at = xml.find(kName, kStart.size());
    if (at == std::string::npos || at > end || !IsBlank(xml[at - 1]))
        return;
    at += kName.size();
    while (at < end && IsBlank(xml[at]))
        ++at;
    if (at >= end || xml[at] != '=')
        return;
    ++at;
    while (at < end && IsBlank(xml[at]))
        ++at;
    if (at >= end || (xml[at] != '"' && xml[at] != '\''))
        return;
    // The closing quote must be the same character as the opening one, so encoding='latin1'
    // becomes encoding='UTF-8' with only the text between the quotes replaced.
    const std::size_t close = xml.find(xml[at], at + 1);
    if (close == std::string::npos || close > end)
        return;
    xml.replace(at + 1, close - at - 1, "UTF-8");
}

}  // namespace holvane
