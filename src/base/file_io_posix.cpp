/*
 * Implements the file operations with POSIX calls on raw descriptors. Failures are reported as
 * text built by ErrorText from errno. Writes go through WriteAll, which loops over partial and
 * interrupted writes, and WriteAndClose, which adds an optional fsync and closes the descriptor
 * whatever happened. Files that must be new are created with mkstemp, mkstemps or O_CREAT|O_EXCL,
 * and are unlinked again when filling them fails. TemporaryFolder gives WriteNewTemporaryFile and
 * RemoveOldTemporaryFiles the same folder while TMPDIR stays unchanged.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/file_io.h"

namespace holvane {
namespace {

std::string ErrorText(int err) {
    return std::strerror(err);
}

std::string WriteAll(int fd, std::string_view bytes) {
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

// Writes and closes fd, returning the first cause of failure.
std::string WriteAndClose(int fd, std::string_view bytes, bool sync = false) {
    // The close runs even after a failed write or fsync so the descriptor is not leaked; its own
    // error counts only when nothing failed before it.
    std::string error = WriteAll(fd, bytes);
    if (error.empty() && sync && ::fsync(fd) != 0)
        error = ErrorText(errno);
    if (::close(fd) != 0 && error.empty())
        error = ErrorText(errno);
    return error;
}

// The system's temporary folder: TMPDIR when set, otherwise /tmp.
std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    return folder && *folder ? std::string(folder) : std::string("/tmp");
}

}  // namespace

ReadableFile OpenForReading(const std::string& path) {
    ReadableFile opened;
    // Without O_NONBLOCK the open itself would wait for a FIFO's writer. The type is checked
    // on what was opened, so the path cannot be swapped for another file in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        opened.error = ErrorText(errno);
        return opened;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        opened.error = ErrorText(errno);
    } else if (S_ISDIR(info.st_mode)) {
        opened.error = kIsADirectory;
    } else if (!S_ISREG(info.st_mode)) {
        opened.error = kNotARegularFile;
    } else {
        // O_NONBLOCK was needed only to get past a FIFO; once the file is known to be regular it
        // is cleared so reads through the FILE block as usual.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            opened.error = ErrorText(errno);
    }
    if (opened.error.empty()) {
        // Once fdopen succeeds the FILE owns the descriptor and ReadableFile's fclose deleter
        // closes it; on every earlier failure it is closed below.
        opened.file.reset(::fdopen(fd, "rb"));
        if (!opened.file)
            opened.error = ErrorText(errno);
    }
    if (!opened.file)
        ::close(fd);
    return opened;
}

std::string WriteWholeFile(const std::string& path, std::string_view bytes) {
    // The 0666 mode is reduced by the umask as for any plain create, and O_TRUNC empties an
    // existing file first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return ErrorText(errno);
    return WriteAndClose(fd, bytes);
}

std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string pattern = (folder / (target.filename().string() + ".XXXXXX")).string();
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
    // stat follows a link to the file it names; & 07777 keeps permission, setuid, setgid and
    // sticky bits and drops the file-type bits.
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once; a mask of
        // 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string error;
    if (::fchmod(fd, mode) != 0)
        error = ErrorText(errno);
    // WriteAndClose still runs after a failed fchmod so the descriptor gets closed, but the fchmod
    // error is the one reported; true makes it fsync before rename exposes the data.
    const std::string written = WriteAndClose(fd, bytes, true);
    if (error.empty())
        error = written;
    if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = ErrorText(errno);
    if (!error.empty())
        ::unlink(temporary.c_str());
    return error;
}

TemporaryFile WriteNewTemporaryFile(const std::string& prefix, const std::string& extension,
                                    std::string_view bytes) {
    TemporaryFile file;
    const std::string folder = TemporaryFolder();
    // mkstemps fills the six X's and keeps extension.size() trailing characters; prefix "drill"
    // with ".txt" gives names like "/tmp/drillk3Q9aZ.txt".
    const std::string pattern = folder + "/" + prefix + "XXXXXX" + extension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
        file.error = "Cannot create a file in '" + folder + "': " + ErrorText(errno);
        return file;
    }
    file.path = name.data();
    const std::string cause = WriteAndClose(fd, bytes);
    if (!cause.empty()) {
        // A file that failed part way is unlinked and path cleared, so an empty path always goes
        // with an error.
        file.error = "Cannot write the file '" + file.path + "': " + cause;
        ::unlink(file.path.c_str());
        file.path.clear();
    }
    return file;
}

PathKind KindOfPath(const std::string& path) {
    struct stat info {};
    // lstat examines a link itself; only ENOENT counts as Missing, any other failure, such as a
    // denied search, is Other.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    if (S_ISREG(info.st_mode))
        return PathKind::File;
    if (S_ISDIR(info.st_mode))
        return PathKind::Folder;
    return PathKind::Other;
}

std::string CopyToNewFile(const std::string& from, const std::string& to, bool& exists) {
    exists = false;
    // Not blocked by a pipe at from; a regular file reads as usual.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return ErrorText(errno);
    struct stat info {};
    std::string refusal;
    if (::fstat(in, &info) != 0) {
        refusal = ErrorText(errno);
    } else if (S_ISDIR(info.st_mode)) {
        refusal = ErrorText(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    }
    if (!refusal.empty()) {
        ::close(in);
        return refusal;
    }
    // O_CREAT with O_EXCL fails with EEXIST when anything is at to, a dangling link included,
    // since the link is not followed; the copy takes the source's permission bits, still reduced
    // by the umask.
    const int out =
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
    if (out < 0) {
        const int cause = errno;
        ::close(in);
        exists = cause == EEXIST;
        return ErrorText(cause);
    }
    std::string error;
    std::vector<char> chunk(64 * 1024);
    while (error.empty()) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = ErrorText(errno);
        } else if (got == 0) {
            break;
        } else {
            error = WriteAll(out, std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        }
    }
    ::close(in);
    if (::close(out) != 0 && error.empty())
        error = ErrorText(errno);
    // Only a file this call created reaches here, so unlinking to never removes something that was
    // there before.
    if (!error.empty())
        ::unlink(to.c_str());
    return error;
}

int RemoveOldTemporaryFiles(const std::string& prefix, const std::string& extension,
                            long long before) {
    // mkstemps replaces six X's: the prefix, six characters, the extension.
    const std::size_t length = prefix.size() + 6 + extension.size();
    int removed = 0;
    std::error_code error;
    // With an error_code, a folder that cannot be opened yields no entries, so the result is 0
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryFolder(), error)) {
        const std::string name = entry.path().filename().string();
        // The exact length test also guarantees name is at least extension long before its tail is
        // compared; "drill" with ".txt" needs 5 + 6 + 4 = 15 characters.
        if (name.size() != length || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        struct stat status {};
        // Links, non-regular files, other users' files and files written at or after before are
        // left alone; a failed unlink is not counted.
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid() || status.st_mtime >= before)
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace holvane
