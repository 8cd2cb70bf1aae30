#pragma once

#include <string>
#include <string_view>

namespace holvane {

// Where a program file went, or why it could not be written.
struct ProgramFile {
    std::string path;   // full path of the file; set as soon as it exists, even on failure
    std::string error;  // empty on success, else the cause with the file's name
};

// Turns every LF of program into CR LF, in place, so the file form of the text ends
// "M00" CR CR LF.
void ToProgramFileBytes(std::string& program);

// Writes program, every LF as CR LF, in one write to a new file in the system's temporary
// directory whose name starts with "PCB" (ending ".ngc" on Linux). The file is created
// exclusively (an existing name is never reused or followed), readable by its owner only on
// Linux. A file that was created stays.
ProgramFile WriteProgramFile(std::string program);

}  // namespace holvane
