#pragma once

#ifdef _WIN32

#include <memory>

#include "controller/controller.h"

namespace holvane {

// The controller "Mach" through its automation object: the running instance registered for
// the ProgID "Mach4.Document" is fetched from the running-object table (never started) and
// driven by late-bound calls with fixed dispatch ids. Calls run on the caller's thread, which
// must be in a single-threaded COM apartment.
std::shared_ptr<Controller> MakeMachController();

}  // namespace holvane

#endif
