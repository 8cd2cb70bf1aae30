#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "controller/controller.h"

namespace holvane {

// Where grbl is: a serial port (a USB board) or, when host is set, a TCP port (a networked
// board).
struct GrblEndpoint {
    std::string serialPort = "/dev/ttyUSB0";
    int baud = 115200;
    std::string host;  // not empty: TCP at host:port
    int port = 23;

    // "/dev/ttyUSB0" or "10.0.0.7:23".
    std::string name() const;
};

// How long the grbl backend waits for what.
struct GrblTiming {
    // From opening the port to grbl's banner: an Arduino resets as its port opens and prints
    // its banner about a second later.
    std::chrono::milliseconds banner{2500};
    // For a status report from a board that printed no banner (one that does not reset).
    std::chrono::milliseconds probe{500};
    // For the answer to one line ($$, $G, an MDI line).
    std::chrono::milliseconds reply{3000};
    // Between status requests: 6.7 a second.
    std::chrono::milliseconds statusInterval{150};
    // Without a status report for this long, grbl counts as gone and the link drops.
    std::chrono::milliseconds silence{2000};
    // Stop waits this long for the machine to stand still before it resets it anyway.
    std::chrono::milliseconds stopWait{5000};
    // To reach a networked board.
    std::chrono::milliseconds connect{1500};
};

// How program lines go to grbl. Character counting keeps as many lines in grbl's receive
// buffer as fit (never more than 127 bytes unanswered), so grbl never waits for the link;
// send-and-wait sends a line only once the one before is answered, and is there to compare.
enum class GrblStreaming { CharacterCounting, SendAndWait };

// grbl 1.1 (and its descendants that print a "Grbl 1.1" banner) over a serial port or TCP.
// Attaching opens the port, waits for the banner (after a soft reset when the board printed
// none and is not moving), reads $$ and $G and the first status report, then a thread of the
// link's own polls the status and carries the conversation. Readouts 800, 801, 802 are the work
// position (machine position less the work offset grbl reports now and then); a G-code line is
// one MDI line, taken only while grbl is idle or running earlier MDI lines; a program file is
// streamed to grbl with character counting, Pause, Resume, Stop and Unlock going through
// programStream(), which also gives the progress and the events for the log. Attaching fails,
// with a Refused event, when the port cannot be opened or no grbl answers on it in time.
std::shared_ptr<Controller> MakeGrblController(
    GrblEndpoint endpoint, GrblTiming timing = {},
    GrblStreaming streaming = GrblStreaming::CharacterCounting);

}  // namespace holvane
