#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/report_sink.h"
#include "settings/config_file.h"

namespace holvane {

// The order a program drills and routes in.
enum class DrillOrder {
    File,      // as the drill file has it
    Shortest,  // tool by tool in ascending diameter, each tool's hits and paths in a short path
};

// Millimetres in an inch: lengths and feeds change units by it.
inline constexpr double kMillimetresPerInch = 25.4;

// The rapid speed of a machine whose settings give none: 1500 mm/min (59.06 in/min).
inline constexpr double kDefaultRapidSpeedMillimetres = 1500.0;

// The machining settings, persisted as the attributes of the AppConfig element of Config.xml.
// A freshly constructed record holds the defaults. Lengths and feeds are in program units
// (metric: millimetres and mm/min, otherwise inches and in/min), as typed.
struct AppConfig {
    double clearance = 10.0;     // height of rapid moves above the work
    double drillDepth = -2.6;    // Z of the bottom of a drilled hole
    bool routeStepping = false;  // state of the "Route Step" box
    double routeStep = 0.0;      // value of the box beside "Route Step"
    double plungeSpeed = 120.0;  // feed of plunging moves
    double routeSpeed = 450.0;   // feed of cutting moves
    bool cannedDrill = false;    // drill with the canned cycle instead of explicit moves
    std::string cannedCode = "G81";
    bool metric = true;                   // program in millimetres (true) or inches (false)
    std::string initString;               // written as the program's third line when not empty
    DrillOrder order = DrillOrder::File;  // see LoadConfig for a new settings file
    std::optional<double> retract;        // height between hits of one tool; none: clearance
    std::optional<double> rapidXYSpeed;   // rapid feed across the board; none: the default
    std::optional<double> rapidZSpeed;    // rapid feed up and down; none: the default
    double toolChangeTime = 60.0;         // seconds a tool change takes the operator
    // Spindle speed (revolutions a minute) that grbl programs switch on after each tool change;
    // 0 (an empty attribute) leaves the spindle to the operator.
    double spindleSpeed = 0.0;
    double spinUpDwell = 2.0;  // seconds grbl programs wait for the spindle to reach speed

    bool operator==(const AppConfig&) const = default;
};

using ConfigElements = std::vector<ConfigElement>;
// The height the tool rises to between hits of one tool: the retract setting, or the clearance
// when it has none.
double RetractHeight(const AppConfig& settings);
// The rapid feeds in program units per minute: the settings', or kDefaultRapidSpeedMillimetres
// converted to the program's units (59.06 in/min for an inch program, the same machine speed).
double RapidXYSpeed(const AppConfig& settings);
double RapidZSpeed(const AppConfig& settings);

// The settings file, opened by its bare name in the current working directory.
inline constexpr const char* kConfigFileName = "Config.xml";

// The root element of the settings file.
inline constexpr const char* kConfigRoot = "configuration";

// Reads the first /configuration/AppConfig of the file at path into record. A field whose
// attribute is missing or unreadable keeps the value it had; a number attribute that is not
// wholly one finite number ("5mm", "nan", "1e400") is reported as one line naming it. An
// existing file without "order" keeps DrillOrder::File, so its programs stay as they were. A
// missing file is the normal first start: reported to sink as one quiet line, and record.order
// becomes DrillOrder::Shortest, which the next SaveConfig writes into the new file. A file that
// is there but cannot be read or parsed is reported as two lines (the file, then the parser's
// reason); a file whose root element is not "configuration" as one line naming the file and its
// root, and nothing of it is read.
void LoadConfig(AppConfig& record, const ReportSink& sink,
                const std::string& path = kConfigFileName);

// Writes record as the first /configuration/AppConfig of the file at path, keeping everything
// else of a readable file; creates a fresh document when the file is missing or malformed. A
// malformed file is first copied beside itself to the first free name of "Config.xml.bad",
// "Config.xml.bad.1", "Config.xml.bad.2", ... (never over an earlier copy), reported as one
// line naming the copy; when no copy can be made nothing is saved. The file is replaced
// atomically. A file whose root is not "configuration", or one that cannot be
// written, is left untouched. Returns true when saved. When it returns false, the last line
// reported to sink is the whole reason as one sentence naming the file and the system's
// reason ("Could not save the settings to '<path>': <reason>"), fit to show as it is.
// Further elements (extra: name and attributes, like "RecentFiles") are put in place of the
// root's first child of each name in the same write.
bool SaveConfig(const AppConfig& record, const ReportSink& sink,
                const std::string& path = kConfigFileName, const ConfigElements& extra = {});

// How a save went, for a window that is about to close, where a line in its log goes unseen.
struct SaveNotice {
    bool saved = false;
    // Every line the save reported, one per line: the copy kept of a malformed file, and when
    // nothing was saved the reason last. Empty when it saved without a word.
    std::string text;
};

// Saves as SaveConfig does, every line still reported to sink, and returns what the operator
// should be shown: text in an error box when not saved, in a message box when saved with text.
SaveNotice SaveConfigAndNotice(const AppConfig& record, const ReportSink& sink,
                               const std::string& path = kConfigFileName,
                               const ConfigElements& extra = {});

// The files most recently opened, most recent first, from the RecentFiles element of the
// settings file at path (attributes file1 to file8); empty when there are none.
std::vector<std::string> LoadRecentFiles(const std::string& path = kConfigFileName);

// The RecentFiles element holding files.
ConfigElement RecentFilesElement(const std::vector<std::string>& files);

// How many files "Open Recent" offers.
inline constexpr std::size_t kMaxRecentFiles = 8;

// Puts path first in files, once, keeping at most kMaxRecentFiles.
void RememberRecentFile(std::vector<std::string>& files, const std::string& path);

}  // namespace holvane
