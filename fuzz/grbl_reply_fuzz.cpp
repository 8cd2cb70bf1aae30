// libFuzzer target: bytes from grbl as the grbl backend reads them (cut into lines, each
// classified and, when it is one, read as a status report), and the same bytes as a program
// file it prepares for streaming.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/grbl_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    holvane::GrblLineSplitter splitter;
    std::vector<std::string> lines;
    splitter.add(bytes.substr(0, size / 2), lines);
    splitter.add(bytes.substr(size / 2), lines);
    for (const std::string& line : lines) {
        (void)holvane::ClassifyGrblLine(line);
        (void)holvane::ParseGrblStatus(line);
        (void)holvane::IsGrblVersionUsable(line);
    }
    std::string refusal;
    (void)holvane::PrepareGrblProgram(bytes, refusal);
    (void)holvane::PrepareGrblLine(bytes, refusal);
    return 0;
}
