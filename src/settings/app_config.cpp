#include "settings/app_config.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "base/number_text.h"
#include "settings/config_document.h"

namespace holvane {
namespace {

constexpr const char* kElement = "AppConfig";

// The first start of a new installation: nothing to read, nothing wrong.
constexpr const char* kNoFileYet = "No Config.xml yet: using the default settings";
// The order attribute's values.
constexpr const char* kOrderFile = "file";
constexpr const char* kOrderShortest = "shortest";

void Report(const ReportSink& sink, const std::string& line) {
    if (sink)
        sink(line);
}

// A text quoted in a report, cut short when long (a damaged file may hold megabytes in one
// attribute), so a report stays one readable line.
std::string Echo(std::string_view text) {
    constexpr std::size_t kLongest = 200;
    if (text.size() <= kLongest)
        return std::string(text);
    return std::string(text.substr(0, kLongest)) + "... (" + std::to_string(text.size()) +
           " characters)";
}

// Why a document whose root is not the settings root is not the settings file.
std::string ForeignRoot(const std::string& root) {
    return "its root element is '" + Echo(root) + "', not '" + kConfigRoot + "'";
}

// The number text holds, which must be the whole of it (blanks aside) and finite; otherwise
// what is wrong with it.
const char* ParseNumberSetting(std::string_view text, double& value) {
    const std::string_view number = TrimBlanks(text);
    const std::size_t used = ParseLeadingDecimal(number, value);
    if (used == 0 || used != number.size())
        return "is not a number";
    if (!std::isfinite(value))
        return "is out of range";
    return nullptr;
}

// A number setting: anything but one finite decimal number is reported and the field keeps its
// value.
void ReadDouble(const ConfigDocument& document, const char* name, double& field,
                const ReportSink& sink) {
    const std::optional<std::string> text = document.attribute(kElement, name);
    if (!text)
        return;
    double value = 0.0;
    if (const char* fault = ParseNumberSetting(*text, value)) {
        Report(sink, std::string(kElement) + " setting " + name + " '" + Echo(*text) + "' " +
                         fault + "; using " + FormatGeneral(field, 6));
        return;
    }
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

// A number setting that may be absent or empty, and then stays as it is (usual says what that
// means); anything but one finite number is reported.
void ReadOptionalDouble(const ConfigDocument& document, const char* name,
                        std::optional<double>& field, const char* usual, const ReportSink& sink) {
    const std::optional<std::string> text = document.attribute(kElement, name);
    if (!text || TrimBlanks(*text).empty())
        return;
    double value = 0.0;
    if (const char* fault = ParseNumberSetting(*text, value)) {
        Report(sink, std::string(kElement) + " setting " + name + " '" + Echo(*text) + "' " +
                         fault + "; using " +
                         (field ? FormatGeneral(*field, 6) : std::string(usual)));
        return;
    }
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
void ReadMachineTime(const ConfigDocument& document, AppConfig& record, const ReportSink& sink) {
    ReadOrder(document, record.order);
    ReadOptionalDouble(document, "retract", record.retract, "the clearance", sink);
    ReadOptionalDouble(document, "rapidXYSpeed", record.rapidXYSpeed, "the default", sink);
    ReadOptionalDouble(document, "rapidZSpeed", record.rapidZSpeed, "the default", sink);
    ReadDouble(document, "toolChangeTime", record.toolChangeTime, sink);
}

// True when nothing at all is at path.
bool NothingAt(const std::string& path) {
    return KindOfPath(path) == PathKind::Missing;
}

void ReadText(const ConfigDocument& document, const char* name, std::string& field) {
    if (const std::optional<std::string> text = document.attribute(kElement, name))
        field = *text;
}

// Copies the file at path, which could not be read as settings, to the first free name of
// path.bad, path.bad.1, path.bad.2, ... so that saving never destroys what the operator may
// still want. Returns the cause when no copy could be made; backup is then the last name tried.
std::string KeepACopy(const std::string& path, std::string& backup) {
    constexpr int kMostCopies = 1000;
    for (int n = 0; n < kMostCopies; ++n) {
        backup = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        bool exists = false;
        const std::string cause = CopyToNewFile(path, backup, exists);
        if (cause.empty())
            return {};
        if (!exists)
            return "cannot keep a copy of the malformed file as '" + backup + "': " + cause;
    }
    return "cannot keep a copy of the malformed file: '" + path + ".bad' to '" + backup +
           "' are all taken";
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
    attributes.emplace_back(
        "spindleSpeed", record.spindleSpeed == 0.0 ? std::string() : number(record.spindleSpeed));
    attributes.emplace_back("spinUpDwell", number(record.spinUpDwell));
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
        if (KindOfPath(path) == PathKind::Missing) {
            Report(sink, kNoFileYet);
            return;
        }
        Report(sink, "Failed to open configuration file '" + path + "'");
        Report(sink, "Reason: " + reason);
        return;
    }
    if (const std::string root = document->rootName(); root != kConfigRoot) {
        Report(sink, "Ignored configuration file '" + path + "': " + ForeignRoot(root));
        return;
    }
    ReadDouble(*document, "clearance", record.clearance, sink);
    ReadDouble(*document, "drillDepth", record.drillDepth, sink);
    ReadBool(*document, "routeStepping", record.routeStepping);
    ReadDouble(*document, "routeStep", record.routeStep, sink);
    ReadDouble(*document, "plungeSpeed", record.plungeSpeed, sink);
    ReadDouble(*document, "routeSpeed", record.routeSpeed, sink);
    ReadBool(*document, "cannedDrill", record.cannedDrill);
    ReadText(*document, "cannedCode", record.cannedCode);
    ReadBool(*document, "metric", record.metric);
    ReadText(*document, "initString", record.initString);
    ReadMachineTime(*document, record, sink);
    // An empty spindle speed is the spindle not controlled.
    if (const auto speed = document->attribute(kElement, "spindleSpeed");
        speed && TrimBlanks(*speed).empty()) {
        record.spindleSpeed = 0.0;
    } else {
        ReadDouble(*document, "spindleSpeed", record.spindleSpeed, sink);
    }
    ReadDouble(*document, "spinUpDwell", record.spinUpDwell, sink);
}

bool SaveConfig(const AppConfig& record, const ReportSink& sink, const std::string& path,
                const ConfigElements& extra) {
    auto fail = [&](const std::string& cause) {
        Report(sink, "Could not save the settings to '" + path + "': " + cause);
        return false;
    };
    const std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    if (const auto error = document->creationError())
        return fail(*error);
    std::string reason;
    // A missing or malformed file is replaced by a fresh document; a malformed one is kept
    // beside it first.
    if (!document->load(path, reason)) {
        const PathKind kind = KindOfPath(path);
        if (kind == PathKind::Folder)
            return fail("it is a folder");
        if (kind != PathKind::Missing) {
            std::string backup;
            const std::string cause = KeepACopy(path, backup);
            if (!cause.empty())
                return fail(cause);
            Report(sink, "Kept the malformed configuration file as '" + backup + "'");
        }
        document->reset(kConfigRoot);
    }
    const std::string root = document->rootName();
    if (root != kConfigRoot)
        return fail(ForeignRoot(root));
    document->putChild(kElement, Attributes(record));
    for (const ConfigElement& element : extra) {
        document->putChild(element.name, element.attributes);
        for (const auto& [child, attributes] : element.children)
            document->appendChildOf(element.name, child, attributes);
    }
    const std::string error = ReplaceFileAtomically(path, document->text());
    if (!error.empty())
        return fail(error);
    return true;
}

SaveNotice SaveConfigAndNotice(const AppConfig& record, const ReportSink& sink,
                               const std::string& path, const ConfigElements& extra) {
    SaveNotice notice;
    const ReportSink noting = [&](std::string_view line) {
        Report(sink, std::string(line));
        if (!notice.text.empty())
            notice.text += '\n';
        notice.text += line;
    };
    notice.saved = SaveConfig(record, noting, path, extra);
    return notice;
}

namespace {
constexpr const char* kRecentFiles = "RecentFiles";
}  // namespace

std::vector<std::string> LoadRecentFiles(const std::string& path) {
    std::vector<std::string> files;
    const std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    std::string reason;
    if (document->creationError() || KindOfPath(path) != PathKind::File ||
        !document->load(path, reason) || document->rootName() != kConfigRoot)
        return files;
    for (std::size_t i = 1; i <= kMaxRecentFiles; ++i) {
        const auto file = document->attribute(kRecentFiles, "file" + std::to_string(i));
        if (file && !file->empty() && std::find(files.begin(), files.end(), *file) == files.end())
            files.push_back(*file);
    }
    return files;
}

ConfigElement RecentFilesElement(const std::vector<std::string>& files) {
    ConfigElement element{kRecentFiles, {}, {}};
    for (std::size_t i = 0; i < files.size() && i < kMaxRecentFiles; ++i)
        element.attributes.emplace_back("file" + std::to_string(i + 1), files[i]);
    return element;
}

void RememberRecentFile(std::vector<std::string>& files, const std::string& path) {
    std::erase(files, path);
    files.insert(files.begin(), path);
    if (files.size() > kMaxRecentFiles)
        files.resize(kMaxRecentFiles);
}

}  // namespace holvane
