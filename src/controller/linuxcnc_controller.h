#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "controller/controller.h"

namespace holvane {

// Timing of the LinuxCNC link.
struct LinuxCncTiming {
    std::chrono::milliseconds connect{500};  // an unreachable host never freezes the window longer
    std::chrono::milliseconds reply{2000};   // the longest wait for one reply
};

// LinuxCNC through its remote shell (linuxcncrsh) at host:port. Attaching connects, greets,
// enables and switches echo off and verbose on; readouts 800, 801, 802 are X, Y, Z of the
// position in the active work coordinates; G-code lines go through MDI; a program file is
// opened in automatic mode for the operator to start. The protocol's passwords are its
// well-known defaults: meant for loopback or a trusted workshop network.
std::shared_ptr<Controller> MakeLinuxCncController(std::string host, int port,
                                                   LinuxCncTiming timing = {});

}  // namespace holvane
