#include <iostream>
#include <string>
#include <vector>

#include "cli/converter.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // The program's bytes go out as they are: no LF to CR LF turning on the way.
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return holvane::RunConverter(args, std::cout, std::cerr);
}
