#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace holvane {

class ProgramStream;

// A failed call to the controller. The message names the call and the cause.
class ControllerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Readouts of the controller: the machine position and a number that only proves the link.
inline constexpr std::int16_t kReadoutProbe = 1;
inline constexpr std::int16_t kReadoutX = 800;
inline constexpr std::int16_t kReadoutY = 801;
inline constexpr std::int16_t kReadoutZ = 802;

// A readout is a position a machine can have: finite and within a million units (millimetres
// or inches) of zero. Anything else is treated like a failed readout.
inline bool IsUsableReadout(double value) {
    return value >= -1e6 && value <= 1e6;
}

// The longest G-code line a controller takes.
inline constexpr std::size_t kMaxGCodeLine = 255;

// The controller's script object: what the system asks of the machine.
class ControllerScript {
public:
    virtual ~ControllerScript() = default;
    // The value of a readout, in the controller's units; throws ControllerError.
    virtual double ReadMachineReadout(std::int16_t number) = 0;
    // Has the controller execute one line of G-code; throws ControllerError.
    virtual void RunGCodeLine(const std::string& line) = 0;
    // Hands the full path of a program file to the controller; throws ControllerError.
    virtual void HandOverProgramFile(const std::string& path) = 0;
};

// The controller's document object, from which the script object comes.
class ControllerDocument {
public:
    virtual ~ControllerDocument() = default;
    // The script object (never null); throws ControllerError.
    virtual std::shared_ptr<ControllerScript> RequestScriptObject() = 0;
};

// A way to reach a running controller. Attaching never starts one.
class Controller {
public:
    virtual ~Controller() = default;
    // The running controller's document, or null when none runs or it cannot be reached.
    virtual std::shared_ptr<ControllerDocument> Attach() = 0;
    // A controller that takes its programs line by line (grbl) gives its progress, Pause,
    // Resume, Stop and Unlock, and events for the log here (program_stream.h); one that runs
    // programs itself gives null. Lives as long as the controller; callable from any thread.
    virtual ProgramStream* programStream() { return nullptr; }
};

}  // namespace holvane
