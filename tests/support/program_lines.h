#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace holvane::test {

// A program's lines without their line ends ("M00" loses its CR LF).
inline std::vector<std::string> ProgramLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace holvane::test
