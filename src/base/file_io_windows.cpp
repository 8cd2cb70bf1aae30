/*
 * Implements the file operations with the Win32 API, widening the UTF-8 paths for the
 * wide-character calls. Failures are reported by LastErrorText, which formats the thread's last
 * error code. Writes go through WriteAndClose, which writes in chunks, optionally flushes and
 * closes the handle whatever happened. New files get unique names from GetTempFileNameW, which
 * also creates them empty; they are then reopened with TRUNCATE_EXISTING and filled, and deleted
 * again when that fails.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "base/file_io.h"
#include "base/windows_text.h"

namespace holvane {
namespace {

std::string LastErrorText() {
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text, so the pointer's address is
    // passed in the buffer's place and the text is freed with LocalFree.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring();
    if (text)
        ::LocalFree(text);
    // Trailing line breaks, spaces and periods are trimmed so the message fits inside a longer
    // sentence; a code with no message gives "system error " followed by its number.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : Narrow(message);
}

// Writes all of bytes to an open handle and closes it, returning the first cause of failure.
std::string WriteAndClose(HANDLE handle, std::string_view bytes, bool flush = false) {
    std::string error;
    while (!bytes.empty() && error.empty()) {
        // WriteFile takes a DWORD length, so each call writes at most 2^30 bytes; a partial write
        // advances the view and the loop writes the rest.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            error = LastErrorText();
        } else {
            bytes.remove_prefix(written);
        }
    }
    // Flushing before the close is what lets ReplaceFileAtomically move only data that is already
    // on disk.
    if (error.empty() && flush && !::FlushFileBuffers(handle))
        error = LastErrorText();
    if (!::CloseHandle(handle) && error.empty())
        error = LastErrorText();
    return error;
}

}  // namespace

ReadableFile OpenForReading(const std::string& path) {
    ReadableFile opened;
    const std::wstring name = Widen(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    // A folder is recognised from its attributes before opening, so it gets kIsADirectory rather
    // than whatever error CreateFileW would give for it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        opened.error = kIsADirectory;
        return opened;
    }
    // Shared as the C library's own open shares a file it reads.
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        opened.error = LastErrorText();
        return opened;
    }
    // A console, a pipe or a device such as NUL is refused before anything is read from it.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        opened.error = kNotARegularFile;
        return opened;
    }
    // From here the C runtime descriptor owns the handle, so it is released through the
    // descriptor; if that fails, the handle is still this function's to close.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        opened.error = std::strerror(errno);
        ::CloseHandle(handle);
        return opened;
    }
    opened.file.reset(::_fdopen(fd, "rb"));
    if (!opened.file) {
        opened.error = std::strerror(errno);
        ::_close(fd);  // closes the handle too
    }
    return opened;
}

std::string WriteWholeFile(const std::string& path, std::string_view bytes) {
    // CREATE_ALWAYS creates the file or empties an existing one, and share mode 0 keeps other
    // openers out while it is written.
    const HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastErrorText();
    return WriteAndClose(handle, bytes);
}

std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
    const std::filesystem::path target(Widen(path));
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
    wchar_t temporary[MAX_PATH + 16];
    // With 0 as the unique number, GetTempFileNameW picks an unused name starting with "cfg" in
    // the target's folder and creates it empty, so the TRUNCATE_EXISTING open below finds it.
    if (!::GetTempFileNameW(folder.c_str(), L"cfg", 0, temporary))
        return "cannot create a file beside it: " + LastErrorText();
    const HANDLE handle = ::CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string error;
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
    } else {
        error = WriteAndClose(handle, bytes, true);
    }
    // MOVEFILE_REPLACE_EXISTING lets the temporary file take an existing target's name, and
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk; on any failure the temporary
    // file is deleted and the target stays as it was.
    if (error.empty() && !::MoveFileExW(temporary, target.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = LastErrorText();
    if (!error.empty())
        ::DeleteFileW(temporary);
    return error;
}

TemporaryFile WriteNewTemporaryFile(const std::string& prefix, const std::string&,
                                    std::string_view bytes) {
    TemporaryFile file;
    wchar_t folder[MAX_PATH + 1];
    // GetTempPathW returns 0 on failure or the size it needs when the buffer is too small, so a
    // length above MAX_PATH means the path did not fit.
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        file.error = "Cannot find the temporary folder: " + LastErrorText();
        return file;
    }
    // The system picks a unique name and creates the file, empty, as it does so.
    wchar_t name[MAX_PATH + 16];
    // Only the first three characters of prefix go into the name, then hex digits and ".tmp",
    // which is why extension goes unused here.
    if (!::GetTempFileNameW(folder, Widen(prefix).c_str(), 0, name)) {
        file.error = "Cannot create a file in '" + Narrow(folder) + "': " + LastErrorText();
        return file;
    }
    file.path = Narrow(name);
    const HANDLE handle = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string cause =
        handle == INVALID_HANDLE_VALUE ? LastErrorText() : WriteAndClose(handle, bytes);
    if (!cause.empty()) {
        file.error = "Cannot write the file '" + file.path + "': " + cause;
        ::DeleteFileW(name);
        file.path.clear();
    }
    return file;
}

PathKind KindOfPath(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                            : PathKind::Other;
    }
    // Reparse points such as symbolic links and junctions count as Other, so a link is never
    // followed to what it names.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::Folder;
    // Device names such as "NUL" have attributes too; only a disk file is a file.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The open above asks for no access rights, only enough to query the type, and shares
    // everything so another process holding the file does not make it fail.
    if (handle == INVALID_HANDLE_VALUE)
        return PathKind::Other;
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    return type == FILE_TYPE_DISK ? PathKind::File : PathKind::Other;
}

std::string CopyToNewFile(const std::string& from, const std::string& to, bool& exists) {
    exists = false;
    const std::wstring target = Widen(to);
    // TRUE makes CopyFileW fail instead of overwriting when anything exists at to.
    if (::CopyFileW(Widen(from).c_str(), target.c_str(), TRUE))
        return {};
    // The code is kept before LastErrorText runs, since formatting the message may change the last
    // error that the exists test needs.
    const DWORD code = ::GetLastError();
    const std::string error = LastErrorText();
    exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    // Nothing was at to before (else the copy is refused as it exists): what is there now is
    // a part of the copy.
    if (!exists)
        ::DeleteFileW(target.c_str());
    return error;
}

int RemoveOldTemporaryFiles(const std::string& prefix, const std::string&, long long before) {
    // GetTempFileName names its files: the first three letters of the prefix, four hex
    // digits, ".tmp".
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        return 0;
    // With prefix "drill" a match is "dri", four hex digits and ".tmp": 3 + 8 = 11 characters,
    // compared without regard to case.
    const std::wstring start = Widen(prefix.substr(0, 3));
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.size() != start.size() + 8 || _wcsnicmp(name.c_str(), start.c_str(), 3) != 0 ||
            _wcsicmp(name.c_str() + name.size() - 4, L".tmp") != 0)
            continue;
        WIN32_FILE_ATTRIBUTE_DATA data;
        // Entries whose attributes cannot be read, folders and reparse points are skipped.
        if (!::GetFileAttributesExW(entry.path().c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        // FILETIME counts 100 ns from 1601; the epoch is 11644473600 s later.
        const unsigned long long ticks =
            (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime;
        // 116444736000000000 ticks give 11644473600 seconds, so written is 0 at the epoch; the
        // fraction of a second is dropped, and a failed delete is not counted.
        const long long written = static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
        if (written < before && ::DeleteFileW(entry.path().c_str()))
            ++removed;
    }
    return removed;
}

}  // namespace holvane
