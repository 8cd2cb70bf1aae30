/*
 * Prepares program text for disk and hands it to the file helpers. The one-argument
 * ToProgramFileBytes widens every LF to CR LF in place, and the dialect overload applies it only
 * for LinuxCNC. WriteProgramFile and WriteProgramAs convert their own copy of the text before
 * writing it to a new temporary file or over a path.
 */
#include "gcode/program_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/file_io.h"

namespace holvane {

void ToProgramFileBytes(std::string& program) {
    const std::size_t lineEnds =
        static_cast<std::size_t>(std::count(program.begin(), program.end(), '\n'));
    if (lineEnds == 0)
        return;
    // Widen from the back, a line at a time, so the text needs no second buffer.
    std::size_t from = program.size();
    program.resize(program.size() + lineEnds);
    char* text = program.data();
    std::size_t to = program.size();
    // Trace "A\nB": B moves from index 2 to 3, CR and LF fill 1 and 2, and A stays at 0, giving
    // "A\r\nB"; a CR already before an LF becomes CR CR LF.
    while (from > 0) {
        const std::string_view before(text, from);
        const std::size_t lineEnd = before.rfind('\n');
        const std::size_t start = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
        const std::size_t length = from - start;
        to -= length;
        std::memmove(text + to, text + start, length);
        from = start;
        if (lineEnd != std::string_view::npos) {
            text[--to] = '\n';
            text[--to] = '\r';
            from = lineEnd;
        }
    }
}

namespace {
constexpr const char* kProgramPrefix = "PCB";
constexpr const char* kProgramExtension = ".ngc";
}  // namespace

void ToProgramFileBytes(std::string& program, GCodeDialect dialect) {
    // Other dialects keep their LF line ends as they stand.
    if (dialect == GCodeDialect::LinuxCnc)
        ToProgramFileBytes(program);
}

ProgramFile WriteProgramFile(std::string program, GCodeDialect dialect) {
    ToProgramFileBytes(program, dialect);
    return WriteNewTemporaryFile(kProgramPrefix, kProgramExtension, program);
}

std::string WriteProgramAs(std::string program, const std::string& path, GCodeDialect dialect) {
    ToProgramFileBytes(program, dialect);
    return ReplaceFileAtomically(path, program);
}

int RemoveOldProgramFiles(long long before) {
    return RemoveOldTemporaryFiles(kProgramPrefix, kProgramExtension, before);
}

}  // namespace holvane
