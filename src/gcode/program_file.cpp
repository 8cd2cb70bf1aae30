#include "gcode/program_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/file_io.h"

namespace holvane {
namespace {

constexpr const char* kPrefix = "PCB";
constexpr const char* kExtension = ".ngc";

// The system's temporary directory: TMPDIR when set, otherwise /tmp.
std::string TemporaryDirectory() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? std::string(folder) : std::string("/tmp");
}

}  // namespace

void ToProgramFileBytes(std::string& program) {
    const std::size_t lineEnds =
        static_cast<std::size_t>(std::count(program.begin(), program.end(), '\n'));
    if (lineEnds == 0)
        return;
    // Widen from the back, so the text needs no second buffer.
    std::size_t from = program.size();
    program.resize(program.size() + lineEnds);
    std::size_t to = program.size();
    while (from > 0) {
        const char c = program[--from];
        program[--to] = c;
        if (c == '\n')
            program[--to] = '\r';
    }
}

ProgramFile WriteProgramFile(std::string program) {
    ProgramFile file;
    const std::string folder = TemporaryDirectory();
    std::string pattern = folder + "/" + kPrefix + "XXXXXX" + kExtension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd =
        ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(kExtension)));
    if (fd < 0) {
        file.error = "Cannot create a program file in '" + folder + "': " + ErrorText(errno);
        return file;
    }
    file.path = name.data();
    ToProgramFileBytes(program);
    std::string cause = WriteAll(fd, program);
    if (::close(fd) != 0 && cause.empty())
        cause = ErrorText(errno);
    if (!cause.empty())
        file.error = "Cannot write the program file '" + file.path + "': " + cause;
    return file;
}

}  // namespace holvane
