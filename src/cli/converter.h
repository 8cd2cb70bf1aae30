#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace holvane {

// Exit statuses of the converter.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 2;

// Runs the headless converter with the command-line arguments after the program name. Normal
// output goes to out, reports and errors to err, one line each. Returns the exit status.
int RunConverter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Writes one line per record and a closing summary line, tab-separated, for scripts and tests.
class NCJob;
void DumpJob(const NCJob& job, std::ostream& out);

}  // namespace holvane
