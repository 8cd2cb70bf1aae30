/*
 * Checks the Controller element's attributes and turns them into ControllerSettings, keeping each
 * field's default and reporting to the sink when a value is rejected. LoadControllerSettings reads
 * backend first, then host, and only then port. For grbl, ReadGrblPlace treats port as a TCP port
 * or as a serial device depending on whether a host attribute is present, and it also reads baud.
 * For other backends, port is always a TCP port and baud is ignored.
 */
#include "settings/controller_settings.h"

#include "base/number_text.h"
#include "settings/config_document.h"

namespace holvane {

// Exact match against a fixed list: 115200 passes and 14400 fails.
bool IsUsableBaud(int baud) {
    for (const int usable : {9600, 19200, 38400, 57600, 115200, 230400})
        if (baud == usable)
            return true;
    return false;
}

// grbl is accepted on every build; the other names depend on the build target.
bool IsKnownBackend(const std::string& backend) {
    if (backend == "grbl")
        return true;
#ifdef _WIN32
    return backend == "mach";
#else
    return backend == "linuxcnc" || backend == "sim";
#endif
}

// An unknown name comes back unchanged.
std::string BackendTitle(const std::string& backend) {
    if (backend == "linuxcnc")
        return "LinuxCNC";
    if (backend == "sim")
        return "Simulator";
    if (backend == "mach")
        return "Mach";
    if (backend == "grbl")
        return "grbl";
    return backend;
}

namespace {

// A TCP port: a whole number from 1 to 65535.
bool ReadTcpPort(const std::string& text, int& port) {
    // The text must parse, lie in 1..65535 and have no fraction: "80.5" fails the int comparison.
    // port is written only on success.
    double value = 0.0;
    if (!ParseWholeDecimal(text, value) || value < 1 || value > 65535 ||
        value != static_cast<int>(value))
        return false;
    port = static_cast<int>(value);
    return true;
}

// grbl's port: a serial device and its speed, or a TCP port when a host is given.
template <class Report>
void ReadGrblPlace(ControllerSettings& settings, bool hasHost,
                   const std::optional<std::string>& port, const std::optional<std::string>& baud,
                   const Report& report) {
    // With a host, the grbl port starts at kDefaultGrblTcpPort and a bad port keeps it. serialPort
    // stays empty and baud is not read.
    if (hasHost) {
        settings.port = kDefaultGrblTcpPort;
        if (port && !ReadTcpPort(*port, settings.port))
            report("port '" + *port + "'", std::to_string(settings.port));
        return;
    }
    settings.serialPort = kDefaultGrblSerialPort;
    if (port) {
        // A device name must be non-empty with no control characters; unlike a host, it may
        // contain spaces.
        bool usable = !port->empty();
        for (const char c : *port)
            usable = usable && static_cast<unsigned char>(c) >= ' ';
        if (usable) {
            settings.serialPort = *port;
        } else {
            report("port '" + *port + "'", settings.serialPort);
        }
    }
    if (baud) {
        double value = 0.0;
        // "115200.5" fails the int comparison and "14400" fails IsUsableBaud; either keeps
        // kDefaultGrblBaud and reports it.
        if (ParseWholeDecimal(*baud, value) && value == static_cast<int>(value) &&
            IsUsableBaud(static_cast<int>(value))) {
            settings.baud = static_cast<int>(value);
        } else {
            report("baud '" + *baud + "'", std::to_string(settings.baud));
        }
    }
}

}  // namespace

ControllerSettings LoadControllerSettings(const ReportSink& sink, const std::string& path) {
    ControllerSettings settings;
    const std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    std::string reason;
    // A missing or unreadable file, or one with another root, gives the defaults with no report.
    if (!document->load(path, reason) || document->rootName() != kConfigRoot)
        return settings;
    auto value = [&](const char* name) { return document->attribute("Controller", name); };
    auto report = [&](const std::string& what, const std::string& used) {
        if (sink)
            sink("Controller setting " + what + " is not usable; using " + used);
    };
    // backend is settled first so that the grbl test below sees only an accepted value; a rejected
    // one keeps the platform default.
    if (const std::optional<std::string> backend = value("backend")) {
        if (IsKnownBackend(*backend)) {
            settings.backend = *backend;
        } else {
            report("backend '" + *backend + "'", settings.backend);
        }
    }
    if (const std::optional<std::string> host = value("host")) {
        const std::string& text = *host;
        // A host must be non-empty and contain no blanks or control characters (every byte above '
        // ').
        bool usable = !text.empty();
        for (const char c : text)
            usable = usable && static_cast<unsigned char>(c) > ' ';
        if (usable) {
            settings.host = text;
        } else {
            report("host '" + text + "'", settings.host);
        }
    }
    if (settings.backend == "grbl") {
        // hasHost depends on whether the attribute is present, not whether it was accepted, so a
        // host rejected above still makes port a TCP port.
        ReadGrblPlace(settings, value("host").has_value(), value("port"), value("baud"), report);
        return settings;
    }
    if (const std::optional<std::string> port = value("port")) {
        const std::string& text = *port;
        // Same rule as ReadTcpPort; a rejected port keeps the default 5007.
        double value = 0.0;
        const bool usable = ParseWholeDecimal(text, value) && value >= 1 && value <= 65535 &&
                            value == static_cast<int>(value);
        if (usable) {
            settings.port = static_cast<int>(value);
        } else {
            report("port '" + text + "'", std::to_string(settings.port));
        }
    }
    return settings;
}

}  // namespace holvane
