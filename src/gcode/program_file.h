#pragma once

#include <string>
#include <string_view>

#include "base/file_io.h"
#include "gcode/gcode_program.h"

namespace holvane {

// Where a program file went, or why it could not be written (then its path is empty).
using ProgramFile = TemporaryFile;

// Turns every LF of program into CR LF, in place, so the file form of the text ends
// "M00" CR CR LF.
void ToProgramFileBytes(std::string& program);

// The bytes of a program file in dialect: LinuxCNC's lines end CR LF (ToProgramFileBytes);
// grbl's keep their LF, since grbl ends a line at CR and at LF alike and would answer a CR LF
// line twice.
void ToProgramFileBytes(std::string& program, GCodeDialect dialect);

// Writes program, every LF as CR LF (grbl's: as it stands), in one write to a new file in the
// system's temporary directory whose name starts with "PCB" (ending ".ngc" on Linux). The file is
// created exclusively (an existing name is never reused or followed), readable by its owner only on
// Linux. A file that could not be written whole is deleted and no path is given for it, so no
// caller can hand a part of a program to a controller.
ProgramFile WriteProgramFile(std::string program, GCodeDialect dialect = GCodeDialect::LinuxCnc);

// Writes program to path as WriteProgramFile writes its file in dialect, replacing what is
// there only once the whole program is written beside it. Returns an empty text on success,
// otherwise the cause.
std::string WriteProgramAs(std::string program, const std::string& path,
                           GCodeDialect dialect = GCodeDialect::LinuxCnc);

// Deletes this tool's program files in the temporary folder last written before `before`
// (seconds since the epoch); returns how many.
int RemoveOldProgramFiles(long long before);

}  // namespace holvane
