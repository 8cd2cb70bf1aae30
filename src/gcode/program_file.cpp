#include "gcode/program_file.h"

#include <algorithm>

#include "base/file_io.h"

namespace holvane {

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
    ToProgramFileBytes(program);
    TemporaryFile file = WriteNewTemporaryFile("PCB", ".ngc", program);
    return {std::move(file.path), std::move(file.error)};
}

}  // namespace holvane
