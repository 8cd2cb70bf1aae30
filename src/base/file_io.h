#pragma once

#include <string>
#include <string_view>

namespace holvane {

// Writes bytes to a new file beside path and renames it over path, so a crash or a full disk
// while writing leaves the old file whole. A new file gets the permissions a plain create
// would give it; an existing file keeps its own. Returns an empty text on success, otherwise
// the cause.
std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// Writes all of bytes to an open file descriptor, continuing after partial writes and
// interruptions. Returns an empty text on success, otherwise the cause.
std::string WriteAll(int fd, std::string_view bytes);

// The text of the system error number err ("No space left on device").
std::string ErrorText(int err);

}  // namespace holvane
