#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "job/number_format.h"

namespace holvane {

// A coordinate as the file wrote it, so that it can be read under any number format without
// reading the file again.
struct WrittenNumber {
    enum class Kind : std::uint8_t {
        Digits,   // digits without a point: value is their whole number, digits their count
        Literal,  // written with its own point (or never written: 0): value is final
        Unknown,  // not known as written (a repeat moved it): the point is left out
    };
    double value = 0.0;
    int digits = 0;
    Kind kind = Kind::Literal;
    bool negative = false;
};

// One record's position as written, and the tool it was made with (-1 for none).
struct WrittenPoint {
    WrittenNumber x;
    WrittenNumber y;
    int tool = -1;
    bool hit = true;  // a drill hit; otherwise a route point
};

// A tool's diameter as the file gave it: a number in the file's units, or in a unit of its own
// (Allegro's comment table gives mils or millimetres).
struct WrittenTool {
    enum class Unit { FileUnits, Inches, Millimetres };
    double diameter = 0.0;
    Unit unit = Unit::FileUnits;
};

// What the guess looks at: the records as written, the tools, and what the file declared.
struct GuessInput {
    std::vector<WrittenPoint> points;
    std::map<int, WrittenTool> tools;
    std::optional<bool> metric;                 // units the file declared
    std::optional<FormatChoice::Zeros> zeros;   // zero mode the file declared
    std::optional<std::pair<int, int>> digits;  // integer and decimal digits it declared
    FormatChoice current;                       // the format the file was read with
};

// The format the guess settled on and the other plausible ones, or no choice when no
// candidate is plausible.
struct GuessResult {
    std::optional<FormatChoice> choice;
    std::vector<FormatChoice> alsoPlausible;
    bool current = false;  // the choice reads every value as the current format did
};

// A board whose holes lie within this size, in millimetres, on both sides is plausible; and
// its larger side must reach the smallest.
inline constexpr double kSmallestBoard = 2.0;
inline constexpr double kLargestBoard = 600.0;

// Reads the points under the usual formats the file's declarations leave open (inch 2:4, 2:5
// and 2:3, millimetres 3:3 and 4:2, with leading or trailing zeros kept, or decimal where
// every value has its point) and keeps those whose board size is plausible and whose holes do
// not collide. Of those, the current format is kept when it is one; otherwise the first in
// that order.
GuessResult GuessFormat(const GuessInput& input);

// True when the two formats read every value the same: same units and, unless decimal, the
// same zero mode and the digit count that mode places the point by.
bool SameReading(const FormatChoice& a, const FormatChoice& b);

}  // namespace holvane
