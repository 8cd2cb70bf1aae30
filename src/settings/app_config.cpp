#include "settings/app_config.h"

#include <pugixml.hpp>

#include <sstream>

#include "base/file_io.h"
#include "base/number_text.h"

namespace holvane {
namespace {

constexpr const char* kRoot = "configuration";
constexpr const char* kElement = "AppConfig";

void Report(const ReportSink& sink, const std::string& line) {
    if (sink)
        sink(line);
}

void ReadDouble(const pugi::xml_node& element, const char* name, double& field) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        return;
    double value = 0.0;
    if (ParseLeadingDecimal(TrimBlanks(attribute.value()), value) > 0)
        field = value;
}

void ReadBool(const pugi::xml_node& element, const char* name, bool& field) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        return;
    std::string text = attribute.value();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (text == "true") {
        field = true;
    } else if (text == "false") {
        field = false;
    }
}

void ReadText(const pugi::xml_node& element, const char* name, std::string& field) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (attribute)
        field = attribute.value();
}

void WriteAttributes(pugi::xml_node element, const AppConfig& record) {
    auto number = [&](const char* name, double value) {
        element.append_attribute(name).set_value(FormatGeneral(value, 6).c_str());
    };
    auto flag = [&](const char* name, bool value) {
        element.append_attribute(name).set_value(value ? "True" : "False");
    };
    number("clearance", record.clearance);
    number("drillDepth", record.drillDepth);
    flag("routeStepping", record.routeStepping);
    number("routeStep", record.routeStep);
    number("plungeSpeed", record.plungeSpeed);
    number("routeSpeed", record.routeSpeed);
    flag("cannedDrill", record.cannedDrill);
    element.append_attribute("cannedCode").set_value(record.cannedCode.c_str());
    flag("metric", record.metric);
    element.append_attribute("initString").set_value(record.initString.c_str());
}

// Comments and the declaration are kept so that saving writes them back.
constexpr unsigned kParseOptions = pugi::parse_full;

}  // namespace

void LoadConfig(AppConfig& record, const ReportSink& sink, const std::string& path) {
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_file(path.c_str(), kParseOptions);
    if (!result) {
        Report(sink, "Failed to open configuration file '" + path + "'");
        Report(sink, std::string("Reason: ") + result.description());
        return;
    }
    const pugi::xml_node element = document.child(kRoot).child(kElement);
    if (!element)
        return;
    ReadDouble(element, "clearance", record.clearance);
    ReadDouble(element, "drillDepth", record.drillDepth);
    ReadBool(element, "routeStepping", record.routeStepping);
    ReadDouble(element, "routeStep", record.routeStep);
    ReadDouble(element, "plungeSpeed", record.plungeSpeed);
    ReadDouble(element, "routeSpeed", record.routeSpeed);
    ReadBool(element, "cannedDrill", record.cannedDrill);
    ReadText(element, "cannedCode", record.cannedCode);
    ReadBool(element, "metric", record.metric);
    ReadText(element, "initString", record.initString);
}

bool SaveConfig(const AppConfig& record, const ReportSink& sink, const std::string& path) {
    auto fail = [&](const std::string& cause) {
        Report(sink, "Failed to save configuration file '" + path + "': " + cause);
        return false;
    };
    pugi::xml_document document;
    if (!document.load_file(path.c_str(), kParseOptions)) {
        // A missing or malformed file is replaced by a fresh document.
        document.reset();
        document.append_child(kRoot);
    }
    pugi::xml_node root = document.child(kRoot);
    if (!root) {
        return fail(std::string("its root element is '") + document.document_element().name() +
                    "', not '" + kRoot + "'");
    }
    pugi::xml_node fresh;
    if (pugi::xml_node old = root.child(kElement)) {
        fresh = root.insert_child_before(kElement, old);
        root.remove_child(old);
    } else {
        fresh = root.append_child(kElement);
    }
    WriteAttributes(fresh, record);

    std::ostringstream text;
    document.save(text, "\t", pugi::format_default | pugi::format_no_declaration);
    const std::string error = ReplaceFileAtomically(path, text.str());
    if (!error.empty())
        return fail(error);
    return true;
}

}  // namespace holvane
