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
    std::string path;   // full path of the whole file; empty when it could not be written
    std::string error;  // empty on success, else the cause with the file's or folder's name
};

// Creates a new file with a unique name starting with prefix in the system's temporary
// folder (never reusing or following an existing name; readable by its owner only where the
// system has such permissions), writes bytes in one write and closes it. extension is used
// where the system lets the name end as we choose (not on Windows, whose temporary names end
// ".tmp"). A file that could not be written whole (a short write, a failed close) is deleted,
// so that nothing ever takes a part of it for the whole.
TemporaryFile WriteNewTemporaryFile(const std::string& prefix, const std::string& extension,
                                    std::string_view bytes);

// What is at a path.
enum class PathKind {
    Missing,  // nothing: the system says there is no file, folder or link of that name
    File,     // a regular file
    Folder,
    Other,  // a link, a device, a pipe, or a name the system does not let us look at
};

// What is at path; a link is not followed.
PathKind KindOfPath(const std::string& path);

// Copies the regular file at from to a new file at to. Whatever is already at to (a file, a
// link, even a dangling one) is never opened or replaced: then exists is set and the copy is
// refused. A copy that fails part way is deleted. Returns an empty text on success, otherwise
// the cause.
std::string CopyToNewFile(const std::string& from, const std::string& to, bool& exists);

// Deletes the files WriteNewTemporaryFile made with prefix in the system's temporary folder
// that were last written before `before` (seconds since the epoch): only regular files named
// as it names them and, where the system has owners, owned by this user. Returns how many
// went.
int RemoveOldTemporaryFiles(const std::string& prefix, const std::string& extension,
                            long long before);

}  // namespace holvane
