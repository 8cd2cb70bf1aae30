#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Every number the system writes or reads goes through these helpers. They never look at the C
// library's locale, so a comma-decimal user locale cannot change a G-code word, a settings value
// or a readout.
namespace holvane {

// Appends value as printf's "%.<decimals>f" writes it in the C locale ("-0.000" keeps its sign).
void AppendFixed(std::string& out, double value, int decimals);

// value as printf's "%.<decimals>f" writes it in the C locale.
std::string FormatFixed(double value, int decimals);

// value as printf's "%.<precision>g" writes it in the C locale (trailing zeros removed).
std::string FormatGeneral(double value, int precision);

// The shortest text that reads back to exactly the same double.
std::string FormatShortest(double value);

// Reads the longest leading decimal number of text: blanks, an optional sign, digits with an
// optional point, an optional exponent (at least one mantissa digit). Stores it in value and
// returns the count of characters used, or 0 (value untouched) when text holds no number there.
// Out of range values become an infinity or a zero of the right sign.
std::size_t ParseLeadingDecimal(std::string_view text, double& value);

// True when the whole of text is one decimal number (as ParseLeadingDecimal reads it) and that
// number is finite; value holds it then.
bool ParseWholeDecimal(std::string_view text, double& value);

// Reads what an operator typed in a number box: one finite number and nothing else but blanks
// around it ("0.5", "-2.6", "1e1"); a single comma counts as the decimal point ("0,5").
bool ParseNumberBox(std::string_view text, double& value);

// The position after the leading blanks and an optional "+" or "-" of text; negative tells
// which sign it was.
std::size_t SkipBlanksAndSign(std::string_view text, bool& negative);

// True for the characters that trimming removes: space, tab, CR, LF, vertical tab, form feed.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// text without leading and trailing blanks.
std::string_view TrimBlanks(std::string_view text);

// The runs of non-blank characters of text, in order.
std::vector<std::string> SplitWords(std::string_view text);

// text with the ASCII letters a to z made capitals, whatever the user's locale says.
std::string ToUpperAscii(std::string text);

}  // namespace holvane
