#pragma once

#include <optional>
#include <string>

#include "base/report_sink.h"

namespace holvane {

// The order a program drills and routes in.
enum class DrillOrder {
    File,      // as the drill file has it
    Shortest,  // tool by tool in ascending diameter, each tool's hits and paths in a short path
};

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

    bool operator==(const AppConfig&) const = default;
};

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
// attribute is missing or unreadable keeps the value it had: an existing file without "order"
// keeps DrillOrder::File, so its programs stay as they were. When there is no file at path (a
// new installation), record.order becomes DrillOrder::Shortest, which the next SaveConfig
// writes into the new file. A missing or malformed file is
// reported to sink as two lines (the file, then the parser's reason).
void LoadConfig(AppConfig& record, const ReportSink& sink,
                const std::string& path = kConfigFileName);

// Writes record as the first /configuration/AppConfig of the file at path, keeping everything
// else of a readable file; creates a fresh document when the file is missing or malformed. The
// file is replaced atomically. A file whose root is not "configuration", or one that cannot be
// written, is left untouched and reported to sink as one line. Returns true when saved.
bool SaveConfig(const AppConfig& record, const ReportSink& sink,
                const std::string& path = kConfigFileName);

}  // namespace holvane
