#pragma once

#ifdef _WIN32

#include <string>

namespace holvane {

// UTF-8 to the UTF-16 of Windows' wide interfaces, and back.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace holvane

#endif
