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
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring();
    if (text)
        ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : Narrow(message);
}

// Writes all of bytes to an open handle and closes it, returning the first cause of failure.
std::string WriteAndClose(HANDLE handle, std::string_view bytes, bool flush = false) {
    std::string error;
    while (!bytes.empty() && error.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            error = LastErrorText();
        } else {
            bytes.remove_prefix(written);
        }
    }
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
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        file.error = "Cannot find the temporary folder: " + LastErrorText();
        return file;
    }
    // The system picks a unique name and creates the file, empty, as it does so.
    wchar_t name[MAX_PATH + 16];
    if (!::GetTempFileNameW(folder, Widen(prefix).c_str(), 0, name)) {
        file.error = "Cannot create a file in '" + Narrow(folder) + "': " + LastErrorText();
        return file;
    }
    file.path = Narrow(name);
    const HANDLE handle = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string cause =
        handle == INVALID_HANDLE_VALUE ? LastErrorText() : WriteAndClose(handle, bytes);
    if (!cause.empty())
        file.error = "Cannot write the file '" + file.path + "': " + cause;
    return file;
}

}  // namespace holvane
