#include "settings/controller_settings.h"

#include "base/number_text.h"
#include "settings/config_document.h"

namespace holvane {

bool IsKnownBackend(const std::string& backend) {
#ifdef _WIN32
    return backend == "mach";
#else
    return backend == "linuxcnc" || backend == "sim";
#endif
}

std::string BackendTitle(const std::string& backend) {
    if (backend == "linuxcnc")
        return "LinuxCNC";
    if (backend == "sim")
        return "Simulator";
    if (backend == "mach")
        return "Mach";
    return backend;
}

ControllerSettings LoadControllerSettings(const ReportSink& sink, const std::string& path) {
    ControllerSettings settings;
    const std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    std::string reason;
    if (!document->load(path, reason) || document->rootName() != kConfigRoot)
        return settings;
    auto value = [&](const char* name) { return document->attribute("Controller", name); };
    auto report = [&](const std::string& what, const std::string& used) {
        if (sink)
            sink("Controller setting " + what + " is not usable; using " + used);
    };
    if (const std::optional<std::string> backend = value("backend")) {
        if (IsKnownBackend(*backend)) {
            settings.backend = *backend;
        } else {
            report("backend '" + *backend + "'", settings.backend);
        }
    }
    if (const std::optional<std::string> host = value("host")) {
        const std::string& text = *host;
        bool usable = !text.empty();
        for (const char c : text)
            usable = usable && static_cast<unsigned char>(c) > ' ';
        if (usable) {
            settings.host = text;
        } else {
            report("host '" + text + "'", settings.host);
        }
    }
    if (const std::optional<std::string> port = value("port")) {
        const std::string& text = *port;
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
