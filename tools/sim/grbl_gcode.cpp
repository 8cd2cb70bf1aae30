/*
 * Parses and checks one grbl line in three passes and applies it. The first pass reads each letter
 * and number: G and M codes set bits in a modal-group mask, and value words go into a 26-slot
 * array indexed by letter, with a mask of the letters seen. The second pass checks how the words
 * combine and returns the first grbl error number that applies. The third pass builds the plan and
 * works out the new state on a copy, block. Every error return comes before plan, offsets or modal
 * are written, so a refused line changes nothing. WorkOffset turns work coordinates into machine
 * ones, and GrblParserState prints the modal state for $G.
 */
#include "tools/sim/grbl_gcode.h"

#include <cmath>
#include <cstdint>

#include "base/number_text.h"

namespace holvane::sim {
namespace {

// Inch values are multiplied by this, so X1 under G20 becomes 25.4 mm.
constexpr double kMillimetresPerInch = 25.4;
// An N word above this is refused with kInvalidLineNumber.
constexpr double kMaxLineNumber = 10000000;
// A T word above this is refused with kMaxValueExceeded before the repeat check runs.
constexpr int kMaxToolNumber = 255;

// Modal groups, as bits of a block's command words.
enum Group : unsigned {
    // Each G or M code sets one of these bits in groups, and a second code of the same group on
    // one line is error 21. G4, G10, G28, G30, G53 and G92 all share kNonModal, so a line can hold
    // only one of them.
    kNonModal = 1u << 0,
    kMotion = 1u << 1,
    kPlane = 1u << 2,
    kDistance = 1u << 3,
    kArcDistance = 1u << 4,
    kFeedMode = 1u << 5,
    kUnits = 1u << 6,
    kCutterComp = 1u << 7,
    kToolLength = 1u << 8,
    kCoordinates = 1u << 9,
    kControlMode = 1u << 10,
    kFlow = 1u << 11,
    kSpindle = 1u << 12,
    kCoolant = 1u << 13,
};

// Value words, as bits by letter.
constexpr std::uint32_t Bit(char letter) {
    // Maps 'A' to bit 0 and 'Z' to bit 25, so all letters fit in 32 bits; it is meant only for
    // upper-case letters.
    return 1u << (letter - 'A');
}
constexpr std::uint32_t kAxisWords = Bit('X') | Bit('Y') | Bit('Z');

// Records which single non-modal G code the line holds; the kNonModal group bit keeps it to one
// per line.
enum class NonModal {
    None,
    Dwell,
    SetCoordinates,
    GoHome28,
    SetHome28,
    GoHome30,
    SetHome30,
    SetOffset92,
    ResetOffset92,
    Absolute53
};
// Records which command claims the axis words; a second claimant on the same line is
// kAxisCommandConflict.
enum class AxisCommand { None, NonModal, Motion, ToolLength };

// grbl's read_float: an optional sign, digits with at most one point, at least one digit.
bool ReadNumber(const std::string& line, std::size_t& at, double& value) {
    // The scan below only checks the shape of the number and leaves the conversion of the span to
    // ParseWholeDecimal. In "1.2.3" it stops at the second point, and the caller then sees '.' as
    // the next letter and returns error 1.
    const std::size_t start = at;
    if (at < line.size() && (line[at] == '-' || line[at] == '+'))
        ++at;
    bool digits = false;
    bool point = false;
    while (at < line.size()) {
        const char c = line[at];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        ++at;
    }
    // A lone sign or point, such as "-" or ".", is refused here.
    if (!digits)
        return false;
    return ParseWholeDecimal(std::string_view(line).substr(start, at - start), value);
}

}  // namespace

// Adds the selected G54..G59 entry and G92 on each axis, and the tool offset on Z only. With G54 X
// at 10 and G92 X at 2, work X0 is machine X12.
Axes WorkOffset(const GrblModal& modal, const GrblOffsets& offsets) {
    Axes offset{};
    for (int axis = 0; axis < 3; ++axis)
        offset[axis] = offsets.systems[modal.coordinateSystem][axis] + modal.g92[axis];
    offset[2] += modal.toolOffset;
    return offset;
}

int ParseGrblLine(const std::string& line, GrblModal& modal, GrblOffsets& offsets,
                  GrblLinePlan& plan, bool jog) {
    // All changes go to this copy, and modal is only overwritten at the end after every check has
    // passed.
    GrblModal block = modal;
    unsigned groups = 0;
    std::uint32_t words = 0;
    double value[26] = {};
    NonModal nonModal = NonModal::None;
    AxisCommand axisCommand = AxisCommand::None;
    // Holds -1 when there is no flow word; M1 also leaves it at -1.
    int flow = -1;
    bool toolLengthChange = false;
    bool toolLengthDynamic = false;

    // 1. The words.
    for (std::size_t at = 0; at < line.size();) {
        // Only upper-case letters start a word; the caller has already upper-cased the line.
        // Digits, spaces or any other character here give error 1.
        const char letter = line[at];
        if (letter < 'A' || letter > 'Z')
            return kExpectedCommandLetter;
        ++at;
        double number = 0.0;
        if (!ReadNumber(line, at, number))
            return kBadNumberFormat;
        unsigned group = 0;
        if (letter == 'G') {
            const int code = static_cast<int>(std::trunc(number));
            // Holds the decimal part in hundredths, for example 10 for G91.1 or G43.1. lround
            // absorbs the binary error in 0.1.
            int mantissa = static_cast<int>(std::lround(100 * (number - code)));
            switch (code) {
                case 10:
                case 28:
                case 30:
                case 92:
                case 4:
                case 53:
                    // Plain G10, G28, G30 and G92 claim the axis words. G4, G53 and the .1 forms
                    // do not, so "G53 G0 X5" leaves the axis words to G0.
                    if (mantissa == 0 && code != 4 && code != 53) {
                        if (axisCommand != AxisCommand::None)
                            return kAxisCommandConflict;
                        axisCommand = AxisCommand::NonModal;
                    }
                    group = kNonModal;
                    if (code == 10) {
                        nonModal = NonModal::SetCoordinates;
                    } else if (code == 28 || code == 30) {
                        if (mantissa != 0 && mantissa != 10)
                            return kUnsupportedCommand;
                        nonModal = code == 28
                                       ? (mantissa ? NonModal::SetHome28 : NonModal::GoHome28)
                                       : (mantissa ? NonModal::SetHome30 : NonModal::GoHome30);
                        // Cleared so the integer check after the switch accepts the .1 form that
                        // was just handled.
                        mantissa = 0;
                    } else if (code == 92) {
                        if (mantissa != 0 && mantissa != 10)
                            return kUnsupportedCommand;
                        nonModal = mantissa ? NonModal::ResetOffset92 : NonModal::SetOffset92;
                        mantissa = 0;
                    } else if (code == 4) {
                        nonModal = NonModal::Dwell;
                    } else {
                        nonModal = NonModal::Absolute53;
                    }
                    break;
                case 0:
                case 1:
                case 2:
                case 3:
                case 80:
                    // G80 does not claim the axis words; axis words on a G80 line fail later with
                    // kAxisWordsExist.
                    if (code != 80) {
                        if (axisCommand != AxisCommand::None)
                            return kAxisCommandConflict;
                        axisCommand = AxisCommand::Motion;
                    }
                    group = kMotion;
                    block.motion = code;
                    break;
                case 17:
                case 18:
                case 19:
                    group = kPlane;
                    block.plane = code;
                    break;
                case 90:
                case 91:
                    if (mantissa == 0) {
                        group = kDistance;
                        block.relative = code == 91;
                    } else {
                        // G91.1 is grbl's only arc distance mode; G90.1 it does not have.
                        if (mantissa != 10 || code == 90)
                            return kUnsupportedCommand;
                        mantissa = 0;
                        // G91.1 is accepted but changes no state.
                        group = kArcDistance;
                    }
                    break;
                case 93:
                case 94:
                    group = kFeedMode;
                    block.inverseTime = code == 93;
                    break;
                case 20:
                case 21:
                    group = kUnits;
                    block.inches = code == 20;
                    break;
                case 40:
                    // G40 is accepted and changes nothing.
                    group = kCutterComp;
                    break;
                case 43:
                case 49:
                    // Both count as axis commands, whether or not they take an axis word.
                    if (axisCommand != AxisCommand::None)
                        return kAxisCommandConflict;
                    axisCommand = AxisCommand::ToolLength;
                    // G49 cancels the tool length offset and G43.1 sets it from Z; plain G43 is
                    // unsupported.
                    if (code == 49) {
                        toolLengthDynamic = false;
                    } else if (mantissa == 10) {
                        toolLengthDynamic = true;
                    } else {
                        return kUnsupportedCommand;
                    }
                    toolLengthChange = true;
                    mantissa = 0;
                    group = kToolLength;
                    break;
                case 54:
                case 55:
                case 56:
                case 57:
                case 58:
                case 59:
                    group = kCoordinates;
                    block.coordinateSystem = code - 54;
                    break;
                case 61:
                    if (mantissa != 0)
                        return kUnsupportedCommand;
                    group = kControlMode;
                    break;
                default:
                    return kUnsupportedCommand;
            }
            // Any G code whose decimal part was not handled above, such as G1.5 (50) or G10.1
            // (10), is refused here.
            if (mantissa > 0)
                return kCommandValueNotInteger;
        } else if (letter == 'M') {
            const int code = static_cast<int>(std::trunc(number));
            // M codes must be whole numbers, so M3.5 gives error 23.
            if (number != code)
                return kCommandValueNotInteger;
            switch (code) {
                case 0:
                case 1:
                case 2:
                case 30:
                    group = kFlow;
                    if (code != 1)  // the optional stop is not supported: ignored
                        flow = code;
                    break;
                case 3:
                case 4:
                case 5:
                    group = kSpindle;
                    block.spindle = code;
                    break;
                case 8:
                case 9:
                    group = kCoolant;
                    block.flood = code == 8;
                    break;
                default:
                    return kUnsupportedCommand;
            }
        } else {
            // Value letters that are not listed here, such as O or Q, are unsupported.
            switch (letter) {
                case 'F':
                case 'I':
                case 'J':
                case 'K':
                case 'L':
                case 'N':
                case 'P':
                case 'R':
                case 'S':
                case 'X':
                case 'Y':
                case 'Z':
                    break;
                case 'T':
                    if (number > kMaxToolNumber)
                        return kMaxValueExceeded;
                    break;
                default:
                    return kUnsupportedCommand;
            }
            // Each value letter may appear only once per line.
            if (words & Bit(letter))
                return kWordRepeated;
            // F, N, P, T and S must not be negative; axis and arc values may be.
            if ((Bit(letter) & (Bit('F') | Bit('N') | Bit('P') | Bit('T') | Bit('S'))) &&
                number < 0.0)
                return kNegativeValue;
            words |= Bit(letter);
            value[letter - 'A'] = number;
            // Value words belong to no modal group, so they skip the group check below.
            continue;
        }
        if (groups & group)
            return kModalGroupViolation;
        groups |= group;
    }
    auto has = [&words](char letter) { return (words & Bit(letter)) != 0; };
    auto get = [&value](char letter) { return value[letter - 'A']; };
    const bool axisWords = (words & kAxisWords) != 0;
    // Units come from block, so a G20 anywhere on the line applies to every word on that line,
    // whatever the order.
    const double unit = block.inches ? kMillimetresPerInch : 1.0;

    // 2. The checks.
    if (jog) {
        // A jog may carry only G90/G91, G20/G21 and G53, and no motion or other mode word.
        if (groups & ~(kDistance | kUnits | kNonModal))
            return kInvalidJog;
        if (nonModal != NonModal::None && nonModal != NonModal::Absolute53)
            return kInvalidJog;
        if (words & ~(kAxisWords | Bit('F') | Bit('N')))
            return kInvalidJog;
        if (!has('F'))
            return kUndefinedFeedRate;
        if (!axisWords)
            return kNoAxisWords;
        // This is set on block only; the jog branch near the end restores the parser's modes.
        block.motion = 1;  // a jog is a straight move at its F
    }
    if (has('N') && get('N') > kMaxLineNumber)
        return kInvalidLineNumber;
    // Axis words with no command that claims them move at the modal motion.
    if (axisWords && axisCommand == AxisCommand::None)
        axisCommand = AxisCommand::Motion;  // the modal motion, implied by axis words
    // Under G93 the F word means 1/minutes, is not scaled by units, and must be given on every
    // G1-G3 line. For example, G93 G1 X10 F2 takes 0.5 minutes.
    if (block.inverseTime) {
        if (axisCommand == AxisCommand::Motion && block.motion != 0 && block.motion != 80 &&
            !has('F'))
            return kUndefinedFeedRate;
        block.feed = has('F') ? get('F') : 0.0;
    } else if (has('F')) {
        block.feed = get('F') * unit;
    } else if (modal.inverseTime) {
        // After G94 follows G93, the old feed is cleared, so the feed check below demands a new F.
        block.feed = 0.0;  // back from inverse time: the feed must be given again
    }
    if (has('S'))
        block.speed = get('S');
    if (has('T'))
        block.tool = static_cast<int>(get('T'));
    // Lists the words a line may carry without any command using them; commands below add their
    // own, and any other word gives error 36. For example, "G0 X1 R2" fails because only arcs use
    // R.
    std::uint32_t used = Bit('F') | Bit('N') | Bit('S') | Bit('T');
    if (nonModal == NonModal::Dwell) {
        if (!has('P'))
            return kValueWordMissing;
        used |= Bit('P');
    }
    // G43.1 takes its offset from Z alone.
    if (toolLengthChange && toolLengthDynamic) {
        if (words & (Bit('X') | Bit('Y')))
            return kDynamicOffsetAxis;
        if (!has('Z'))
            return kDynamicOffsetAxis;
    }
    int setSystem = -1;
    if (nonModal == NonModal::SetCoordinates) {
        if (!has('L') || !has('P'))
            return kValueWordMissing;
        if (!axisWords)
            return kNoAxisWords;
        const double p = get('P');
        if (p != std::trunc(p))
            return kCommandValueNotInteger;
        if (p > 6)
            return kUnsupportedCoordinateSystem;
        const double l = get('L');
        // L2 stores the values directly; L20 computes them so that the current position reads as
        // the given values.
        if (l != 2 && l != 20)
            return kUnsupportedCommand;
        // P0 means the active system and P1..P6 mean G54..G59, so setSystem is 0..5. Negative P
        // has already been refused.
        setSystem = p == 0 ? block.coordinateSystem : static_cast<int>(p) - 1;
        used |= Bit('L') | Bit('P');
    }
    if ((nonModal == NonModal::SetOffset92) && !axisWords)
        return kNoAxisWords;
    // G53 works only under modal G0 or G1.
    if (nonModal == NonModal::Absolute53 && block.motion != 0 && block.motion != 1)
        return kInvalidG53MotionMode;
    bool moving = false;
    if (axisCommand == AxisCommand::Motion) {
        if (block.motion == 80) {
            if (axisWords)
                return kAxisWordsExist;
        } else if (block.motion == 0) {
            moving = axisWords;
        } else {
            // G1, G2 and G3 need a nonzero feed, either given on the line or carried over from
            // earlier lines.
            if (block.feed == 0.0)
                return kUndefinedFeedRate;
            moving = axisWords;
            if (block.motion == 2 || block.motion == 3) {
                if (!axisWords)
                    return kNoAxisWords;
                // An arc needs R or at least one of I, J and K; which plane is selected is not
                // checked here.
                if (!has('R') && !(words & (Bit('I') | Bit('J') | Bit('K'))))
                    return kNoOffsetsInPlane;
                used |= Bit('R') | Bit('I') | Bit('J') | Bit('K');
            }
        }
    }
    // Axis words count as used only when a command claims them, so "G4 P1 X5" gives error 36.
    if (axisCommand != AxisCommand::None)
        used |= kAxisWords;
    if (words & ~used)
        return kUnusedWords;

    // 3. The line's effects, in grbl's order.
    plan = GrblLinePlan{};
    // The spindle counts as changed when the M3/M4/M5 state differs, or when S changes while the
    // spindle is not off (M5). A change in coolant also makes the planner wait first.
    const bool spindleChange =
        block.spindle != modal.spindle || (block.spindle != 5 && block.speed != modal.speed);
    plan.syncFirst = spindleChange || block.flood != modal.flood;
    if (nonModal == NonModal::Dwell)
        plan.dwell = get('P');
    if (toolLengthChange) {
        // G49 sets the offset to 0. The planner waits only if the value actually changes.
        const double offset = toolLengthDynamic ? get('Z') * unit : 0.0;
        if (offset != block.toolOffset) {
            block.toolOffset = offset;
            plan.syncFirst = plan.offsetsChanged = true;
        }
    }
    if (block.coordinateSystem != modal.coordinateSystem)
        plan.syncFirst = plan.offsetsChanged = true;

    // The target of the axis words in machine coordinates.
    auto target = [&](bool absoluteMachine) {
        Axes to = block.position;
        const Axes offset = WorkOffset(block, offsets);
        for (int axis = 0; axis < 3; ++axis) {
            const char letter = static_cast<char>('X' + axis);
            if (!has(letter))
                continue;
            const double v = get(letter) * unit;
            if (absoluteMachine) {
                to[axis] = v;
            } else if (block.relative) {
                to[axis] += v;
            } else {
                to[axis] = v + offset[axis];
            }
        }
        return to;
    };
    switch (nonModal) {
        case NonModal::SetCoordinates: {
            Axes& system = offsets.systems[setSystem];
            const double l = get('L');
            for (int axis = 0; axis < 3; ++axis) {
                const char letter = static_cast<char>('X' + axis);
                if (!has(letter))
                    continue;
                const double v = get(letter) * unit;
                if (l == 2) {
                    system[axis] = v;
                } else {
                    // With the machine at X50, no G92 and no tool offset, G10 L20 X10 stores X40,
                    // so work X10 is machine X50.
                    system[axis] = block.position[axis] - v - block.g92[axis] -
                                   (axis == 2 ? block.toolOffset : 0.0);
                }
            }
            plan.storeOffsets = true;
            // Only a change to the active system affects moves straight away, so only then does
            // the planner have to wait.
            if (setSystem == block.coordinateSystem)
                plan.syncFirst = plan.offsetsChanged = true;
            break;
        }
        case NonModal::GoHome28:
        case NonModal::GoHome30:
            // The optional intermediate point uses the line's distance mode; both moves are rapids
            // (feed 0), and the second goes to stored entry 6 (G28) or 7 (G30).
            if (axisWords)
                plan.moves.push_back({target(nonModal == NonModal::Absolute53), 0.0, 0.0});
            block.position = offsets.systems[nonModal == NonModal::GoHome28 ? 6 : 7];
            plan.moves.push_back({block.position, 0.0, 0.0});
            break;
        case NonModal::SetHome28:
        case NonModal::SetHome30:
            // Stores the current machine position as the home point.
            offsets.systems[nonModal == NonModal::SetHome28 ? 6 : 7] = block.position;
            plan.storeOffsets = true;
            break;
        case NonModal::SetOffset92: {
            const Axes& system = offsets.systems[block.coordinateSystem];
            for (int axis = 0; axis < 3; ++axis) {
                const char letter = static_cast<char>('X' + axis);
                // Chosen so that the current position reads as the given value. For example, at
                // machine Z30 with system Z at -5 and no tool offset, G92 Z0 gives 35.
                if (has(letter))
                    block.g92[axis] = block.position[axis] - system[axis] - get(letter) * unit -
                                      (axis == 2 ? block.toolOffset : 0.0);
            }
            plan.syncFirst = plan.offsetsChanged = true;
            break;
        }
        case NonModal::ResetOffset92:
            block.g92 = {};
            plan.syncFirst = plan.offsetsChanged = true;
            break;
        default:
            break;
    }
    if (moving) {
        // G0 gets feed 0, meaning the rapid rate. Under G93 the move carries its duration instead,
        // so F2 becomes 0.5 minutes.
        const Axes to = target(nonModal == NonModal::Absolute53);
        GrblMove move{to, block.motion == 0 ? 0.0 : block.feed, 0.0};
        if (block.inverseTime && block.motion != 0) {
            move.minutes = 1.0 / block.feed;
            move.feed = 0.0;
        }
        plan.moves.push_back(move);
        // The next line's relative moves and L20/G92 calculations start from here.
        block.position = to;
    }
    // M1 leaves flow at -1, so it neither reaches the plan nor resets anything. Units, feed,
    // speed, tool and G92 survive even M2 and M30.
    if (flow >= 0) {
        plan.programFlow = flow;
        if (flow != 0) {
            // A program's end returns these to their defaults, as LinuxCNC does.
            block.motion = 1;
            block.plane = 17;
            block.relative = false;
            block.inverseTime = false;
            block.coordinateSystem = 0;
            block.spindle = 5;
            block.flood = false;
        }
    }
    if (jog) {
        // A jog moves the machine but leaves the parser's modes as they were.
        GrblModal kept = modal;
        // Only the position carries over from the jog; every mode stays as it was before the line.
        kept.position = block.position;
        block = kept;
    }
    modal = block;
    return kOk;
}

// Under G20 the feed is converted back to inches per minute, and feed and speed are passed to
// FormatFixed with 0 decimals. For example, 254 mm/min under G20 prints as F10.
std::string GrblParserState(const GrblModal& modal) {
    std::string text = "[GC:G" + std::to_string(modal.motion);
    text += " G" + std::to_string(54 + modal.coordinateSystem);
    text += " G" + std::to_string(modal.plane);
    text += modal.inches ? " G20" : " G21";
    text += modal.relative ? " G91" : " G90";
    text += modal.inverseTime ? " G93" : " G94";
    text += " M" + std::to_string(modal.spindle);
    text += modal.flood ? " M8" : " M9";
    text += " T" + std::to_string(modal.tool);
    text += " F" + FormatFixed(modal.inches ? modal.feed / kMillimetresPerInch : modal.feed, 0);
    text += " S" + FormatFixed(modal.speed, 0);
    text += "]";
    return text;
}

}  // namespace holvane::sim
