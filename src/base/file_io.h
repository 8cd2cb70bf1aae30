#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// The few file operations the system needs, for Linux and Windows. Paths are UTF-8.
namespace holvane {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Why a path that names no regular file is not opened for reading.
inline constexpr const char* kIsADirectory = "is a directory";
inline constexpr const char* kNotARegularFile = "is not a regular file (a device, FIFO or socket)";

// A file opened for reading, or the cause it could not be.
struct ReadableFile {
    FileHandle file{nullptr, &std::fclose};
    std::string error;  // the cause when file is null: the system's words, or a text above
};

// Opens path for reading bytes. Only regular files are opened: a folder, a device, a FIFO or a
// socket is refused before anything is read from it, since reading one could wait for ever or
// never end (a FIFO without a writer, /dev/zero).
ReadableFile OpenForReading(const std::string& path);

// Creates path, or empties it, and writes bytes in one write. Returns an empty text on
// success, otherwise the cause.
std::string WriteWholeFile(const std::string& path, std::string_view bytes);

// Writes bytes to a new file beside path and renames it over path, so a crash or a full disk
// while writing leaves the old file whole. A new file gets the permissions a plain create
// would give it; an existing file keeps its own. Returns an empty text on success, otherwise
// the cause.
std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// Where a new temporary file went, or why it could not be written.
struct TemporaryFile {
    std::string path;   // full path; set as soon as the file exists, even on failure
    std::string error;  // empty on success, else the cause with the file's or folder's name
};

// Creates a new file with a unique name starting with prefix in the system's temporary
// folder (never reusing or following an existing name; readable by its owner only where the
// system has such permissions), writes bytes in one write and closes it. extension is used
// where the system lets the name end as we choose (not on Windows, whose temporary names end
// ".tmp"). A file that was created stays.
TemporaryFile WriteNewTemporaryFile(const std::string& prefix, const std::string& extension,
                                    std::string_view bytes);

}  // namespace holvane
