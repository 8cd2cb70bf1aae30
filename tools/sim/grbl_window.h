#pragma once

#include "tools/sim/grbl_machine.h"

namespace holvane::sim {

// holvane-sim --grbl: grbl on a pseudo-terminal, or on 127.0.0.1:tcpPort when tcpPort is not
// negative. Prints the port's name first ("holvane-sim grbl on /dev/pts/3", or "holvane-sim
// grbl listening on 127.0.0.1:PORT"), then every line grbl takes ("LINE G0X1", unless quiet)
// and what happens to it ("POWER ON", "RESET", "ALARM:3", "LOST 12 bytes: ..."). headless
// reads "quit" from standard input; otherwise a window shows the state, the position and the
// lines received. Returns the exit status.
int RunGrbl(int& argc, char** argv, const GrblOptions& options, int tcpPort, bool headless,
            bool quiet);

}  // namespace holvane::sim
