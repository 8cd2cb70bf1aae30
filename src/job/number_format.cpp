/*
 * Converts number formats between the converter's colon text, the log's wording and the key-value
 * lines of an nc_param.txt. Parsing lowercases, splits on colons, then checks the units, the digit
 * counts and the zero mode in turn, returning the first failure as a message. Both readers report
 * a missing choice together with a reason string.
 */
#include "job/number_format.h"

#include <vector>

#include "base/number_text.h"

namespace holvane {
namespace {

// A digit count of 1 to 9 written as one digit, or nothing.
std::optional<int> ReadDigitCount(std::string_view text) {
    // Only a single character counts, so "0", "10" and "" all give nothing.
    if (text.size() != 1 || text[0] < '1' || text[0] > '9')
        return std::nullopt;
    return text[0] - '0';
}

std::vector<std::string_view> SplitColons(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t colon = text.find(':');
        // substr with npos takes the rest, so the result always has at least one field: "" gives
        // one empty field, and "mm:" gives "mm" and "".
        fields.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos)
            return fields;
        text.remove_prefix(colon + 1);
    }
}

}  // namespace

// Gives "in:2:4:lz" for inch, 2 and 4 digits, leading zeros; a decimal choice drops its digit
// counts, which ParseFormatChoice then fills in as 3:3 or 2:4.
std::string FormatChoiceText(const FormatChoice& choice) {
    std::string text = choice.metric ? "mm:" : "in:";
    if (choice.zeros == FormatChoice::Zeros::Decimal)
        return text + "decimal";
    return text + std::to_string(choice.integerDigits) + ":" +
           std::to_string(choice.decimalDigits) +
           (choice.zeros == FormatChoice::Zeros::Leading ? ":lz" : ":tz");
}

ParsedFormatChoice ParseFormatChoice(std::string_view text) {
    // Only ASCII A to Z are lowered, so "MM:3:3:TZ" reads as metric 3:3 with trailing zeros.
    const std::string lower = [&] {
        std::string copy(TrimBlanks(text));
        for (char& c : copy) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return copy;
    }();
    const std::vector<std::string_view> fields = SplitColons(lower);
    FormatChoice choice;
    if (fields[0] == "mm") {
        choice.metric = true;
    } else if (fields[0] != "in") {
        return {std::nullopt, "the units must be 'mm' or 'in'"};
    }
    if (fields.size() == 2 && fields[1] == "decimal") {
        choice.zeros = FormatChoice::Zeros::Decimal;
        // Decimal values carry their own point, so these counts are only what gets shown.
        choice.integerDigits = choice.metric ? 3 : 2;
        choice.decimalDigits = choice.metric ? 3 : 4;
        return {choice, {}};
    }
    // Three fields, as in "mm:decimal:x" or "in:2:4", fail here.
    if (fields.size() != 4)
        return {std::nullopt, "expected UNITS:INTEGER:DECIMAL:lz|tz or UNITS:decimal"};
    const std::optional<int> integerDigits = ReadDigitCount(fields[1]);
    const std::optional<int> decimalDigits = ReadDigitCount(fields[2]);
    if (!integerDigits || !decimalDigits)
        return {std::nullopt, "the digit counts must each be 1 to 9"};
    if (fields[3] != "lz" && fields[3] != "tz")
        return {std::nullopt, "the zeros must be 'lz' (leading kept) or 'tz' (trailing kept)"};
    choice.integerDigits = *integerDigits;
    choice.decimalDigits = *decimalDigits;
    choice.zeros = fields[3] == "lz" ? FormatChoice::Zeros::Leading : FormatChoice::Zeros::Trailing;
    return {choice, {}};
}

std::string DescribeFormatChoice(const FormatChoice& choice) {
    std::string text = choice.metric ? "metric" : "inch";
    if (choice.zeros == FormatChoice::Zeros::Decimal)
        return text + ", decimal";
    return text + " " + std::to_string(choice.integerDigits) + ":" +
           std::to_string(choice.decimalDigits) +
           (choice.zeros == FormatChoice::Zeros::Leading ? ", leading zeros" : ", trailing zeros");
}

SidecarFormat ReadNcParamText(std::string_view text) {
    std::optional<int> integerDigits;
    std::optional<int> decimalDigits;
    std::optional<bool> metric;
    bool suppressLead = false;
    bool suppressTrail = false;
    bool incremental = false;
    while (!text.empty()) {
        // Both CR and LF end a line, so a CRLF ending yields an extra empty line in between.
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::vector<std::string> words = SplitWords(line);
        // Any line not of exactly two words is ignored; a key seen twice keeps its last value.
        if (words.size() != 2)
            continue;
        const std::string key = ToUpperAscii(words[0]);
        const std::string value = ToUpperAscii(words[1]);
        if (key == "INTEGER-PLACES") {
            // A bad count such as "10" clears an earlier good one, since the optional is assigned
            // nothing.
            integerDigits = ReadDigitCount(value);
        } else if (key == "DECIMAL-PLACES") {
            decimalDigits = ReadDigitCount(value);
        } else if (key == "OUTPUT-UNITS") {
            // Any other units word leaves an earlier setting as it was.
            if (value == "ENGLISH" || value == "METRIC")
                metric = value == "METRIC";
        } else if (key == "SUPPRESS-LEAD-ZEROES") {
            suppressLead = value == "YES";
        } else if (key == "SUPPRESS-TRAIL-ZEROES") {
            suppressTrail = value == "YES";
        } else if (key == "COORDINATES") {
            incremental = value == "INCREMENTAL";
        }
    }
    if (!integerDigits || !decimalDigits || !metric)
        return {std::nullopt,
                "it gives no usable INTEGER-PLACES, DECIMAL-PLACES (1 to 9) and OUTPUT-UNITS"};
    FormatChoice choice;
    choice.metric = *metric;
    choice.integerDigits = *integerDigits;
    choice.decimalDigits = *decimalDigits;
    // Values that keep their leading zeros place the point after the integer places; only
    // those without them need the decimal places counted from the end.
    choice.zeros = suppressLead && !suppressTrail ? FormatChoice::Zeros::Trailing
                                                  : FormatChoice::Zeros::Leading;
    // The choice comes back even for incremental coordinates, with the note carried in problem;
    // lead YES and trail NO give Trailing, while both YES or neither give Leading.
    return {choice, incremental ? "it says the coordinates are incremental, which are read as "
                                  "absolute"
                                : ""};
}

}  // namespace holvane
