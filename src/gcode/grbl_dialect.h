#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gcode/gcode_program.h"
#include "settings/app_config.h"

// The pieces of a program that grbl 1.1 writes differently from LinuxCNC: grbl has no G64, no
// M6, no canned cycles, and ends a program with M2 rather than an M00 that would leave it held.
// Every line stays within grbl's 80-character line buffer, with comments only in parentheses.
namespace holvane {

// The longest line of a grbl program, comments and blanks included (grbl's line buffer holds
// 79 characters after it drops blanks and comments).
inline constexpr std::size_t kGrblMaxLine = 80;

// The most pecks the expansion of G83 or G73 may give one hole.
inline constexpr int kMaxPecksPerHole = 1000;

// The first line: "G17 G21 G40 G54 G90 G94" (G20 for inches), and LF.
std::string BeginGrblProgram(bool metric);

// How long the file's path in the header comment may be, so that the line stays within
// kGrblMaxLine.
std::size_t GrblCommentPathLength();

// Why settings cannot make a grbl program (the spindle speed and its dwell, init string lines
// longer than grbl takes, a peck that gives too many pecks a hole), or none.
std::optional<std::string> CheckGrblSettings(const AppConfig& settings);

// Appends a tool change: "M5", retractLine ("G00 Z<clearance>" and LF), "M0 (T<n> <comment>)",
// then with a spindle speed "M3 S<speed>" and "G4 P<dwell>".
void AppendGrblToolChange(std::string& program, std::string_view retractLine, int number,
                          std::string_view toolComment, const AppConfig& settings);

// Appends the lines that switch the spindle on and wait for it, when settings give a speed.
void AppendGrblSpindleStart(std::string& program, const AppConfig& settings);

// The numbers of one drilled hole, as written (program units).
struct GrblHole {
    std::string_view x, y;         // the hole's position
    std::string_view retractLine;  // "G00 Z<retract>" and LF: the R plane and the way out
    double retract = 0.0;          // the retract height (the cycle's R plane)
    std::string_view feed;         // the plunge feed
    bool downToRetract = false;    // the tool stands above the R plane and goes down to it first
};

// Appends the plain moves of cycle at hole, as LinuxCNC runs the cycle returning to its R plane
// (G99): rapid over the hole, down to the R plane when above it, then G81 feeds to the depth,
// G82 also dwells there, G83 pecks with a rapid out to the R plane between pecks and G73 with a
// short one (0.254 mm, 0.01 in); last a rapid back to the R plane.
void AppendGrblCycle(std::string& program, const CannedCycle& cycle, const GrblHole& hole,
                     const AppConfig& settings);

// Appends the end: "M5" and "M2".
void AppendGrblEnd(std::string& program);

}  // namespace holvane
