#pragma once

#include <optional>
#include <string>

#include "gcode/gcode_program.h"
#include "job/nc_job.h"
#include "registration/affine.h"
#include "settings/app_config.h"

namespace holvane {

// The machine time of a program, in seconds: its rapid moves at the rapid speeds (RapidXYSpeed,
// RapidZSpeed), plunges at the plunge speed, cuts at the route speed, each tool change at the
// tool change time, and the canned cycle's dwells. Moves take their length over the speed, so
// the estimate leaves out acceleration and the pecks of G83 and G73.
double EstimateSeconds(const ProgramMotion& motion, const AppConfig& settings);

// The program's size and time for the operator, one line: "Program: 1234 holes in 6 tool
// groups, 3 routed paths; rapid travel 2.31 m; about 42 min (rapid 1500 mm/min, 60 s a tool
// change)". An inch program gives its travel in feet and its speeds in in/min; a rapid Z speed
// other than the XY one is named after it ("Z 500 mm/min").
std::string DescribeProgram(const ProgramMotion& motion, const AppConfig& settings);

// DescribeProgram for the program BuildGCodeProgram makes of these; no value when it refuses.
std::optional<std::string> EstimateProgram(const NCJob& job, const AppConfig& settings, bool drill,
                                           bool route, const MachineMapping& mapping);

}  // namespace holvane
