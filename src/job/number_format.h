#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace holvane {

// A number format given to the reader from outside a file's own declarations: the operator's
// override, Allegro's nc_param.txt beside the file, or the reader's own guess.
struct FormatChoice {
    // Leading: leading zeros kept, trailing ones left out (Excellon's LZ): the point sits after
    // the first integerDigits digits. Trailing: trailing zeros kept (TZ): the point sits before
    // the last decimalDigits digits. Decimal: values carry their own point; one without is a
    // whole number.
    enum class Zeros { Leading, Trailing, Decimal };

    bool metric = false;
    int integerDigits = 2;
    int decimalDigits = 4;
    Zeros zeros = Zeros::Leading;

    bool operator==(const FormatChoice&) const = default;
};

// The most digits on either side of the point a format may have.
inline constexpr int kMostFormatDigits = 9;

// Where the number format a job was read with came from.
enum class FormatSource {
    File,      // the file's own declarations, the rest assumed
    Sidecar,   // nc_param.txt beside the file
    Override,  // chosen by the operator
    Guess,     // the plausible reading among the usual formats
};

// "in:2:4:lz", "mm:3:3:tz", "mm:decimal": the text the converter's --format takes and the
// settings file keeps.
std::string FormatChoiceText(const FormatChoice& choice);

// Reads a FormatChoiceText: units "mm" or "in", then integer and decimal digits (1 to 9) and
// "lz" or "tz", or "decimal" alone. On failure, why, as one sentence without a full stop.
struct ParsedFormatChoice {
    std::optional<FormatChoice> choice;
    std::string error;
};
ParsedFormatChoice ParseFormatChoice(std::string_view text);

// "inch 2:4, leading zeros", "metric, decimal": the choice as the log names it.
std::string DescribeFormatChoice(const FormatChoice& choice);

// The number format in the text of an Allegro nc_param.txt (INTEGER-PLACES, DECIMAL-PLACES,
// OUTPUT-UNITS ENGLISH or METRIC, SUPPRESS-LEAD-ZEROES, SUPPRESS-TRAIL-ZEROES); nothing, with
// the reason, when it does not give one. Nothing else of the file is used.
struct SidecarFormat {
    std::optional<FormatChoice> choice;
    std::string problem;  // why there is no choice, or a note about one (incremental)
};
SidecarFormat ReadNcParamText(std::string_view text);

// The name of Allegro's parameter file, looked for in the folder of a drill or route file.
inline constexpr const char* kNcParamName = "nc_param.txt";

// The largest nc_param.txt read; Allegro's are about a kilobyte.
inline constexpr std::size_t kLargestNcParam = 64 * 1024;

}  // namespace holvane
