#include "settings/app_config.h"

#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "base/number_text.h"
#include "settings/config_document.h"

namespace holvane {
namespace {

constexpr const char* kElement = "AppConfig";

// The order attribute's values.
constexpr const char* kOrderFile = "file";
constexpr const char* kOrderShortest = "shortest";

constexpr double kMillimetresPerInch = 25.4;

void Report(const ReportSink& sink, const std::string& line) {
    if (sink)
        sink(line);
}

void ReadDouble(const ConfigDocument& document, const char* name, double& field) {
    const std::optional<std::string> text = document.attribute(kElement, name);
    if (!text)
        return;
    double value = 0.0;
    if (ParseLeadingDecimal(TrimBlanks(*text), value) > 0)
        field = value;
}

void ReadBool(const ConfigDocument& document, const char* name, bool& field) {
    std::optional<std::string> text = document.attribute(kElement, name);
    if (!text)
        return;
    for (char& c : *text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (*text == "true") {
        field = true;
    } else if (*text == "false") {
        field = false;
    }
}

// A number setting that may be absent: it stays as it is unless the attribute holds a number.
void ReadOptionalDouble(const ConfigDocument& document, const char* name,
                        std::optional<double>& field) {
    const std::optional<std::string> text = document.attribute(kElement, name);
    double value = 0.0;
    if (text && ParseLeadingDecimal(TrimBlanks(*text), value) > 0)
        field = value;
}

void ReadOrder(const ConfigDocument& document, DrillOrder& field) {
    const std::optional<std::string> text = document.attribute(kElement, "order");
    if (!text)
        return;
    const std::string value = ToUpperAscii(*text);
    if (value == ToUpperAscii(kOrderFile)) {
        field = DrillOrder::File;
    } else if (value == ToUpperAscii(kOrderShortest)) {
        field = DrillOrder::Shortest;
    }
}

// The settings read with the machine time: the order, the retract height, the rapid feeds and
// the tool change time.
void ReadMachineTime(const ConfigDocument& document, AppConfig& record) {
    ReadOrder(document, record.order);
    ReadOptionalDouble(document, "retract", record.retract);
    ReadOptionalDouble(document, "rapidXYSpeed", record.rapidXYSpeed);
    ReadOptionalDouble(document, "rapidZSpeed", record.rapidZSpeed);
    ReadDouble(document, "toolChangeTime", record.toolChangeTime);
}

// True when nothing at all is at path.
bool NothingAt(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(
        std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    return status.type() == std::filesystem::file_type::not_found;
}

void ReadText(const ConfigDocument& document, const char* name, std::string& field) {
    if (const std::optional<std::string> text = document.attribute(kElement, name))
        field = *text;
}

ConfigDocument::Attributes Attributes(const AppConfig& record) {
    auto number = [](double value) { return FormatGeneral(value, 6); };
    auto flag = [](bool value) { return std::string(value ? "True" : "False"); };
    ConfigDocument::Attributes attributes = {{"clearance", number(record.clearance)},
                                             {"drillDepth", number(record.drillDepth)},
                                             {"routeStepping", flag(record.routeStepping)},
                                             {"routeStep", number(record.routeStep)},
                                             {"plungeSpeed", number(record.plungeSpeed)},
                                             {"routeSpeed", number(record.routeSpeed)},
                                             {"cannedDrill", flag(record.cannedDrill)},
                                             {"cannedCode", record.cannedCode},
                                             {"metric", flag(record.metric)},
                                             {"initString", record.initString}};
    attributes.emplace_back("order",
                            record.order == DrillOrder::Shortest ? kOrderShortest : kOrderFile);
    // Settings that follow another until they are set are written only once set.
    const std::pair<const char*, const std::optional<double>*> optional[] = {
        {"retract", &record.retract},
        {"rapidXYSpeed", &record.rapidXYSpeed},
        {"rapidZSpeed", &record.rapidZSpeed}};
    for (const auto& [name, value] : optional) {
        if (*value)
            attributes.emplace_back(name, number(**value));
    }
    attributes.emplace_back("toolChangeTime", number(record.toolChangeTime));
    return attributes;
}

}  // namespace

double RetractHeight(const AppConfig& settings) {
    return settings.retract.value_or(settings.clearance);
}

double RapidXYSpeed(const AppConfig& settings) {
    return settings.rapidXYSpeed.value_or(settings.metric ? kDefaultRapidSpeedMillimetres
                                                          : kDefaultRapidSpeedMillimetres /
                                                                kMillimetresPerInch);
}

double RapidZSpeed(const AppConfig& settings) {
    return settings.rapidZSpeed.value_or(settings.metric
                                             ? kDefaultRapidSpeedMillimetres
                                             : kDefaultRapidSpeedMillimetres / kMillimetresPerInch);
}

void LoadConfig(AppConfig& record, const ReportSink& sink, const std::string& path) {
    // A new installation drills in the shortest order from the start.
    if (NothingAt(path))
        record.order = DrillOrder::Shortest;
    const std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    if (const auto error = document->creationError()) {
        Report(sink, *error);
        return;
    }
    std::string reason;
    if (!document->load(path, reason)) {
        Report(sink, "Failed to open configuration file '" + path + "'");
        Report(sink, "Reason: " + reason);
        return;
    }
    if (document->rootName() != kConfigRoot)
        return;
    ReadDouble(*document, "clearance", record.clearance);
    ReadDouble(*document, "drillDepth", record.drillDepth);
    ReadBool(*document, "routeStepping", record.routeStepping);
    ReadDouble(*document, "routeStep", record.routeStep);
    ReadDouble(*document, "plungeSpeed", record.plungeSpeed);
    ReadDouble(*document, "routeSpeed", record.routeSpeed);
    ReadBool(*document, "cannedDrill", record.cannedDrill);
    ReadText(*document, "cannedCode", record.cannedCode);
    ReadBool(*document, "metric", record.metric);
    ReadText(*document, "initString", record.initString);
    ReadMachineTime(*document, record);
}

bool SaveConfig(const AppConfig& record, const ReportSink& sink, const std::string& path) {
    auto fail = [&](const std::string& cause) {
        Report(sink, "Failed to save configuration file '" + path + "': " + cause);
        return false;
    };
    const std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    if (const auto error = document->creationError())
        return fail(*error);
    std::string reason;
    // A missing or malformed file is replaced by a fresh document.
    if (!document->load(path, reason))
        document->reset(kConfigRoot);
    const std::string root = document->rootName();
    if (root != kConfigRoot)
        return fail("its root element is '" + root + "', not '" + kConfigRoot + "'");
    document->putChild(kElement, Attributes(record));
    const std::string error = ReplaceFileAtomically(path, document->text());
    if (!error.empty())
        return fail(error);
    return true;
}

}  // namespace holvane
