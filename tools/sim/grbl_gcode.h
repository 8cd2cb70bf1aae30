#pragma once

#include <array>
#include <string>
#include <vector>

// grbl 1.1's G-code parser as far as the simulated machine needs it: the words it takes and
// refuses with its own error numbers, its modal state, and the moves and waits a line asks for.
namespace holvane::sim {

using Axes = std::array<double, 3>;  // X, Y, Z in millimetres

// grbl's error numbers.
enum GrblError : int {
    kOk = 0,
    kExpectedCommandLetter = 1,
    kBadNumberFormat = 2,
    kInvalidStatement = 3,
    kNegativeValue = 4,
    kSettingDisabled = 5,
    kNotIdle = 8,
    kGCodeLock = 9,
    kSoftLimitWithoutHoming = 10,
    kLineOverflow = 11,
    kTravelExceeded = 15,
    kInvalidJog = 16,
    kUnsupportedCommand = 20,
    kModalGroupViolation = 21,
    kUndefinedFeedRate = 22,
    kCommandValueNotInteger = 23,
    kAxisCommandConflict = 24,
    kWordRepeated = 25,
    kNoAxisWords = 26,
    kInvalidLineNumber = 27,
    kValueWordMissing = 28,
    kUnsupportedCoordinateSystem = 29,
    kInvalidG53MotionMode = 30,
    kAxisWordsExist = 31,
    kNoOffsetsInPlane = 35,
    kUnusedWords = 36,
    kDynamicOffsetAxis = 37,
    kMaxValueExceeded = 38,
};

// The parser's modal state and the offsets that make the work coordinates.
struct GrblModal {
    int motion = 0;         // 0, 1, 2, 3 (G0..G3), 80 (none)
    int plane = 17;         // 17, 18, 19
    bool inches = false;    // G20
    bool relative = false;  // G91
    bool inverseTime = false;
    int coordinateSystem = 0;  // 0..5: G54..G59
    int spindle = 5;           // 3, 4 or 5
    bool flood = false;
    double feed = 0.0;  // mm/min; 0: not yet set
    double speed = 0.0;
    int tool = 0;
    int programFlow = 0;  // 0, or 0/1/2/30 after an M0/M1/M2/M30 (shown by $G)
    bool flowSeen = false;
    Axes position{};        // where the last line leaves the machine (machine coordinates)
    Axes g92{};             // G92 offset
    double toolOffset = 0;  // G43.1 on Z
};

// Offsets kept in grbl's EEPROM: G54..G59, then G28 and G30.
struct GrblOffsets {
    std::array<Axes, 8> systems{};
};

// One straight move the planner takes.
struct GrblMove {
    Axes target{};
    double feed = 0.0;     // mm/min; 0: at the rapid rate
    double minutes = 0.0;  // inverse time (G93): the move takes this long; 0 otherwise
};

// What one accepted line asks for, in the order grbl carries it out.
struct GrblLinePlan {
    bool syncFirst = false;  // wait for every move to end first (spindle, coolant, offsets)
    double dwell = 0.0;      // G4 seconds, after the wait
    std::vector<GrblMove> moves;
    int programFlow = -1;  // 0 (M0 pause), 2 or 30 (end); -1 none
    bool offsetsChanged = false;
    bool storeOffsets = false;  // G10 or G28.1/G30.1: written to EEPROM
};

// Parses and checks one line as grbl's main loop hands it over (blanks and comments dropped,
// letters upper case). On success modal and offsets take the line's effect and plan says what
// to do; on error nothing changes. jog: a "$J=" line's words (without "$J=").
int ParseGrblLine(const std::string& line, GrblModal& modal, GrblOffsets& offsets,
                  GrblLinePlan& plan, bool jog = false);

// The "[GC:...]" line of $G.
std::string GrblParserState(const GrblModal& modal);

// The work coordinate offset of modal (G54..G59 + G92 + G43.1).
Axes WorkOffset(const GrblModal& modal, const GrblOffsets& offsets);

}  // namespace holvane::sim
