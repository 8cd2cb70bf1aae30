/*
 * Converts between doubles and decimal text and splits text on blanks. Fixed-point output first
 * tries WriteFixedQuickly, which prints a rounded scaled integer, and falls back to std::to_chars
 * for near-ties, large values or many decimals; general and shortest output use to_chars directly,
 * all into one stack buffer. Parsing is layered: ParseLeadingDecimal reads the number at the start
 * of the text, ParseWholeDecimal requires that number to cover the whole text and be finite, and
 * ParseNumberBox trims blanks and accepts a decimal comma first.
 */
#include "base/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace holvane {
namespace {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Large enough for "%.<decimals>f" of the largest double (309 integer digits) with up to 40
// decimals; more decimals than that are never asked for.
constexpr int kMaxDecimals = 40;
using NumberBuffer = std::array<char, 400>;

}  // namespace

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// The common case of a program or readout number, without the general conversion: when the
// value scaled to whole units of the last decimal is far enough from a rounding tie that the
// double product cannot decide differently from the exact binary value, its nearest integer
// is the printf result. Returns null when the general conversion must decide.
char* WriteFixedQuickly(char* out, double value, int decimals) {
    if (decimals > 9 || !std::isfinite(value))
        return nullptr;
    // For example, -3.14159 with 3 decimals scales to 3141.59, whose fraction 0.59 rounds units up
    // to 3142. The loops emit "142", ".", "3" from the right, and the sign gives "-3.142".
    // Anything of 1e15 units or more goes to to_chars.
    const double magnitude = std::fabs(value) * kPowersOfTen[decimals];
    if (!(magnitude < 1e15))
        return nullptr;
    const double whole = std::floor(magnitude);
    const double fraction = magnitude - whole;
    // The product is within half a unit in the last place of the exact scaled value.
    const double slack = 4 * std::numeric_limits<double>::epsilon() * (magnitude + 1);
    // 2.345 with 2 decimals scales to about 234.5, within slack of a tie, so to_chars decides from
    // the exact binary value.
    if (std::fabs(fraction - 0.5) <= slack)
        return nullptr;
    auto units = static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1 : 0);
    char digits[32];
    char* end = digits + sizeof digits;
    char* p = end;
    for (int i = 0; i < decimals; ++i) {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    }
    if (decimals > 0)
        *--p = '.';
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units > 0);
    if (std::signbit(value))
        *--p = '-';  // printf keeps the sign of -0.0001 as "-0.000"
    const auto length = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, length);
    return out + length;
}

char* WriteFixed(char* out, double value, int decimals) {
    // Decimals are clamped to 0..40, so a negative count prints a whole number and the output
    // always fits the buffer.
    if (decimals < 0)
        decimals = 0;
    if (decimals > kMaxDecimals)
        decimals = kMaxDecimals;
    if (char* end = WriteFixedQuickly(out, value, decimals))
        return end;
    // out must hold a NumberBuffer, since that size is what to_chars is told it may fill.
    return std::to_chars(out, out + sizeof(NumberBuffer), value, std::chars_format::fixed, decimals)
        .ptr;
}

}  // namespace

void AppendFixed(std::string& out, double value, int decimals) {
    NumberBuffer buffer;
    out.append(buffer.data(), WriteFixed(buffer.data(), value, decimals));
}

std::string FormatFixed(double value, int decimals) {
    std::string text;
    AppendFixed(text, value, decimals);
    return text;
}

std::string FormatGeneral(double value, int precision) {
    // Precision is clamped to 1..40, as decimals are for fixed output.
    if (precision < 1)
        precision = 1;
    if (precision > kMaxDecimals)
        precision = kMaxDecimals;
    NumberBuffer buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, precision);
    return std::string(buffer.data(), result.ptr);
}

std::string FormatShortest(double value) {
    NumberBuffer buffer;
    // With no format, to_chars writes the shortest text that reads back as exactly the same
    // double.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

bool ParseWholeDecimal(std::string_view text, double& value) {
    double read = 0.0;
    // Every character must be consumed, so leading blanks pass but trailing blanks fail, and an
    // overflow to infinity is refused; value changes only on success.
    if (text.empty() || ParseLeadingDecimal(text, read) != text.size() || !std::isfinite(read))
        return false;
    value = read;
    return true;
}

bool ParseNumberBox(std::string_view text, double& value) {
    std::string number(TrimBlanks(text));
    const std::size_t comma = number.find(',');
    // A single comma with no point is a decimal comma: "3,5" reads as 3.5, while "1,000.5" and
    // "1,2,3" keep their commas and fail.
    if (comma != std::string::npos && number.find('.') == std::string::npos &&
        number.find(',', comma + 1) == std::string::npos)
        number[comma] = '.';
    return ParseWholeDecimal(number, value);
}

std::size_t SkipBlanksAndSign(std::string_view text, bool& negative) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    negative = false;
    // Only one sign is taken, so "--5" parses nothing.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    return pos;
}

std::size_t ParseLeadingDecimal(std::string_view text, double& value) {
    bool negative = false;
    std::size_t pos = SkipBlanksAndSign(text, negative);
    const std::size_t mantissaStart = pos;
    std::size_t digits = 0;
    std::size_t integerDigits = 0;  // significant digits before the point
    // Leading zeros are not counted, so "0012" gives 2 integer digits for the overflow test below.
    bool leading = true;
    while (pos < text.size() && IsDigit(text[pos])) {
        if (text[pos] != '0')
            leading = false;
        if (!leading)
            ++integerDigits;
        ++pos;
        ++digits;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && IsDigit(text[pos])) {
            ++pos;
            ++digits;
        }
    }
    // With no mantissa digit, as in "." or "-e5", 0 is returned and value is left unchanged.
    if (digits == 0)
        return 0;
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t e = pos + 1;
        bool negativeExponent = false;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) {
            negativeExponent = text[e] == '-';
            ++e;
        }
        // An 'e' without digits is not part of the number, so "2e" stops before it. Digits beyond
        // 1e9 are still consumed but no longer grow the exponent, which keeps it from overflowing.
        if (e < text.size() && IsDigit(text[e])) {
            while (e < text.size() && IsDigit(text[e])) {
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (text[e] - '0');
                ++e;
            }
            if (negativeExponent)
                exponent = -exponent;
            pos = e;
        }
    }
    const char* first = text.data() + mantissaStart;
    const char* last = text.data() + pos;
    double parsed = 0.0;
    // from_chars gets the text after the sign, which it would refuse if it were '+', and the sign
    // is applied afterwards.
    const auto result = std::from_chars(first, last, parsed, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // The decimal magnitude tells overflow from underflow.
        const bool overflow = static_cast<long long>(integerDigits) + exponent > 0;
        parsed = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != last) {
        return 0;
    }
    value = negative ? -parsed : parsed;
    return pos;
}

std::string_view TrimBlanks(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    std::size_t start = 0;
    while (start < end && IsBlank(text[start]))
        ++start;
    return text.substr(start, end - start);
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    // Runs of blanks separate words, so leading, trailing or repeated blanks add no empty words,
    // and all-blank text gives none.
    while (pos < text.size()) {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos]))
            ++pos;
        if (pos > start)
            words.emplace_back(text.substr(start, pos - start));
    }
    return words;
}

std::string ToUpperAscii(std::string text) {
    for (char& c : text) {
        // Only ASCII a to z change; all other bytes, UTF-8 sequences included, stay as they are.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace holvane
