// libFuzzer target: a command and a reply line of LinuxCNC's remote shell (split at the
// first line break), as the LinuxCNC backend reads them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "controller/rsh_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::string_view command = text.substr(0, split);
    const std::string_view line =
        split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    const holvane::RshReply reply = holvane::ParseRshReply(command, line);
    std::vector<double> numbers;
    (void)holvane::ParseRshNumbers(reply.words, 3, numbers);
    return 0;
}
