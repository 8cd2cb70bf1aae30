#include "settings/app_config.h"

#include <cmath>

#include "base/file_io.h"
#include "base/number_text.h"
#include "settings/config_document.h"

namespace holvane {
namespace {

constexpr const char* kElement = "AppConfig";

// The first start of a new installation: nothing to read, nothing wrong.
constexpr const char* kNoFileYet = "No Config.xml yet: using the default settings";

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

// A number setting: the whole attribute (blanks aside) must be one finite decimal number;
// anything else is reported and the field keeps its value.
void ReadDouble(const ConfigDocument& document, const char* name, double& field,
                const ReportSink& sink) {
    const std::optional<std::string> text = document.attribute(kElement, name);
    if (!text)
        return;
    const std::string_view number = TrimBlanks(*text);
    double value = 0.0;
    const std::size_t used = ParseLeadingDecimal(number, value);
    const char* fault = nullptr;
    if (used == 0 || used != number.size()) {
        fault = "is not a number";
    } else if (!std::isfinite(value)) {
        fault = "is out of range";
    }
    if (fault) {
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
    return {
        {"clearance", number(record.clearance)},
        {"drillDepth", number(record.drillDepth)},
        {"routeStepping", flag(record.routeStepping)},
        {"routeStep", number(record.routeStep)},
        {"plungeSpeed", number(record.plungeSpeed)},
        {"routeSpeed", number(record.routeSpeed)},
        {"cannedDrill", flag(record.cannedDrill)},
        {"cannedCode", record.cannedCode},
        {"metric", flag(record.metric)},
        {"initString", record.initString},
        {"spindleSpeed", record.spindleSpeed == 0.0 ? std::string() : number(record.spindleSpeed)},
        {"spinUpDwell", number(record.spinUpDwell)}};
}

}  // namespace

void LoadConfig(AppConfig& record, const ReportSink& sink, const std::string& path) {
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
    // An empty spindle speed is the spindle not controlled.
    if (const auto speed = document->attribute(kElement, "spindleSpeed");
        speed && TrimBlanks(*speed).empty()) {
        record.spindleSpeed = 0.0;
    } else {
        ReadDouble(*document, "spindleSpeed", record.spindleSpeed, sink);
    }
    ReadDouble(*document, "spinUpDwell", record.spinUpDwell, sink);
}

bool SaveConfig(const AppConfig& record, const ReportSink& sink, const std::string& path) {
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
    const std::string error = ReplaceFileAtomically(path, document->text());
    if (!error.empty())
        return fail(error);
    return true;
}

SaveNotice SaveConfigAndNotice(const AppConfig& record, const ReportSink& sink,
                               const std::string& path) {
    SaveNotice notice;
    const ReportSink noting = [&](std::string_view line) {
        Report(sink, std::string(line));
        if (!notice.text.empty())
            notice.text += '\n';
        notice.text += line;
    };
    notice.saved = SaveConfig(record, noting, path);
    return notice;
}

}  // namespace holvane
