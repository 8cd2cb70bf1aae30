#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// A byte link to a controller through the operating system: a serial port (POSIX termios on
// Linux, the Win32 communications API on Windows) or a TCP connection. Every wait has a deadline.
namespace holvane {

// The link failed or went away (the cable was pulled, the board lost power, the peer closed).
class SerialPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // The bytes that came within timeout, or an empty text when none came; throws
    // SerialPortError when the link is gone.
    virtual std::string read(std::chrono::milliseconds timeout) = 0;
    // Sends all of bytes, waiting at most a second or two for the link to take them; throws
    // SerialPortError.
    virtual void write(std::string_view bytes) = 0;
    // The device ("/dev/ttyUSB0", "COM3") or "host:port".
    virtual const std::string& name() const = 0;
};

// Opens a serial device at baud, 8 data bits, no parity, one stop bit, no flow control, raw.
// Null with the cause in error when it cannot be opened.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& device, int baud, std::string& error);

// Connects to host:port within timeout. Null with the cause in error when nothing answers.
std::unique_ptr<SerialPort> ConnectTcpPort(const std::string& host, int port,
                                           std::chrono::milliseconds timeout, std::string& error);

}  // namespace holvane
