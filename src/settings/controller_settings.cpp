#include "settings/controller_settings.h"

#include <pugixml.hpp>

#include "base/number_text.h"

namespace holvane {

bool IsKnownBackend(const std::string& backend) {
#ifdef _WIN32
    if (backend == "mach")
        return true;
#endif
    return backend == "linuxcnc";
}

ControllerSettings LoadControllerSettings(const ReportSink& sink, const std::string& path) {
    ControllerSettings settings;
    pugi::xml_document document;
    if (!document.load_file(path.c_str()))
        return settings;
    const pugi::xml_node element = document.child("configuration").child("Controller");
    if (!element)
        return settings;
    auto report = [&](const std::string& what, const std::string& used) {
        if (sink)
            sink("Controller setting " + what + " is not usable; using " + used);
    };
    if (const pugi::xml_attribute backend = element.attribute("backend")) {
        if (IsKnownBackend(backend.value())) {
            settings.backend = backend.value();
        } else {
            report(std::string("backend '") + backend.value() + "'", settings.backend);
        }
    }
    if (const pugi::xml_attribute host = element.attribute("host")) {
        const std::string text = host.value();
        bool usable = !text.empty();
        for (const char c : text)
            usable = usable && static_cast<unsigned char>(c) > ' ';
        if (usable) {
            settings.host = text;
        } else {
            report("host '" + text + "'", settings.host);
        }
    }
    if (const pugi::xml_attribute port = element.attribute("port")) {
        const std::string text = port.value();
        double value = 0.0;
        const bool usable = ParseLeadingDecimal(text, value) == text.size() && value >= 1 &&
                            value <= 65535 && value == static_cast<int>(value);
        if (usable) {
            settings.port = static_cast<int>(value);
        } else {
            report("port '" + text + "'", std::to_string(settings.port));
        }
    }
    return settings;
}

}  // namespace holvane
