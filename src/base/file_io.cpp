/*
 * Writes bytes to files through the POSIX calls. WriteAll pushes a buffer through write until all
 * of it is out. ReplaceFileAtomically uses WriteAll to fill a uniquely named file beside the
 * target, gives it the right mode, flushes it and renames it over the target. Failures come back
 * as the system's text from ErrorText.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace holvane {

std::string ErrorText(int err) {
    return std::strerror(err);
}

std::string WriteAll(int fd, std::string_view bytes) {
    // write may take only part of the buffer or be interrupted by a signal, so the loop skips what
    // was written and retries on EINTR.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return ErrorText(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // The temporary file sits in the target's own folder because rename replaces atomically only
    // within one filesystem; "notes.txt" gives "./notes.txt.XXXXXX".
    std::string pattern = (folder / (target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return "cannot create a file beside it: " + ErrorText(errno);
    const std::string temporary(name.data());

    // mkstemp creates the file for the owner alone; give it the old file's mode, or what a
    // plain create would give under the current umask.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string error = WriteAll(fd, bytes);
    if (error.empty() && ::fchmod(fd, mode) != 0)
        error = ErrorText(errno);
    // fsync precedes the rename so the name never points at unflushed data; a close error counts
    // only when nothing failed earlier.
    if (error.empty() && ::fsync(fd) != 0)
        error = ErrorText(errno);
    if (::close(fd) != 0 && error.empty())
        error = ErrorText(errno);
    if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = ErrorText(errno);
    if (!error.empty())
        ::unlink(temporary.c_str());
    return error;
}

}  // namespace holvane
