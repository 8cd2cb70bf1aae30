/*
 * Checks the number text helpers against the C library. FormatFixed and FormatGeneral must produce
 * exactly what snprintf's "%.*f" and "%.*g" produce in the C locale, over hand-picked values,
 * near-ties and hundreds of thousands of random doubles. FormatShortest must read back to the same
 * double through ParseLeadingDecimal, whose consumed length, value, overflow and underflow are
 * also checked. A comma-decimal locale must change none of the results, and TrimBlanks is checked
 * at both ends.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace holvane {
namespace {

TEST(NumberText, FixedMatchesTheCLibraryInTheCLocale) {
    // 1e300 at six decimals is 301 integer digits, a point and six decimals, 308 characters, which
    // fits the 512-byte buffer.
    const double values[] = {0.0,        -0.0,  -0.0001, 0.0005,  0.0015,      2.675,
                             10.0,       -2.6,  120.0,   25.4,    1e21,        -1e-9,
                             123456.789, 0.125, 0.0625,  1.0 / 3, 0.393700787, 1e300};
    for (const double value : values) {
        for (const int decimals : {0, 3, 4, 5, 6}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
            SCOPED_TRACE(expected);
            EXPECT_EQ(FormatFixed(value, decimals), expected);
        }
    }
    // A negative value that rounds to zero keeps its minus sign, as snprintf does.
    EXPECT_EQ(FormatFixed(-0.0001, 3), "-0.000");
}

TEST(NumberText, FixedMatchesTheCLibraryForManyValues) {
    // Random doubles of every size and many hand-picked near-ties, in every decimal count the
    // system writes.
    std::mt19937_64 random(7);
    // The fixed seed 7 makes the random values the same on every run.
    std::vector<double> values;
    for (int i = 0; i < 200000; ++i) {
        // The scale runs from 10^-8 to 10^15, and the mantissa from -1000 to 1000 in steps of
        // 0.001.
        const double scale = std::pow(10.0, static_cast<int>(random() % 24) - 8);
        values.push_back((static_cast<double>(random() % 2000001) - 1000000.0) / 1000.0 * scale);
        // Shifting right by 2 clears the sign bit and the top exponent bit, so these are
        // non-negative doubles below 2.0, subnormals and zero included, never infinity or NaN.
        values.push_back(std::bit_cast<double>(random() >> 2));
    }
    // units / 2000 steps by 0.0005 from -10 to 10: each is an exact half of the third decimal's
    // unit.
    for (long long units = -20000; units <= 20000; ++units) {
        values.push_back(units / 2000.0);  // exact halves of the last decimal and their neighbours
        // The neighbours one step above and below each tie must round the other way where snprintf
        // does.
        values.push_back(std::nextafter(units / 2000.0, 1e9));
        values.push_back(std::nextafter(units / 2000.0, -1e9));
        // The product can round differently from the quotient, adding another nearby value.
        values.push_back(units * 0.0005);
    }
    char expected[512];
    for (const double value : values) {
        for (const int decimals : {3, 4, 5}) {
            std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
            const std::string got = FormatFixed(value, decimals);
            // The first mismatch stops the test, so a bad formatter yields one message, with the
            // exact value in hexfloat.
            if (got != expected) {
                ADD_FAILURE() << std::hexfloat << value << " with " << decimals << ": " << got
                              << " instead of " << expected;
                return;
            }
        }
    }
}

// Covers %g's switch to exponent form, e.g. 1234567 at precision 6 is "1.23457e+06" and 1e-5 is
// "1e-05".
TEST(NumberText, GeneralMatchesTheCLibraryInTheCLocale) {
    const double values[] = {10.0, -2.6,   0.0,      120.0,    450.0, 0.1234567,       1234567.0,
                             1e-5, 0.0001, 100000.0, 999999.5, -0.0,  3.14159265358979};
    for (const double value : values) {
        for (const int precision : {6, 15}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.*g", precision, value);
            SCOPED_TRACE(expected);
            EXPECT_EQ(FormatGeneral(value, precision), expected);
        }
    }
}

// The whole text must be consumed and yield the identical double; 120 is written with no point or
// exponent.
TEST(NumberText, ShortestReadsBackExactly) {
    for (const double value : {0.1, 118.11, -80.01, 1.0 / 3, 1e-300, 123.45}) {
        double back = 0;
        const std::string text = FormatShortest(value);
        ASSERT_EQ(ParseLeadingDecimal(text, back), text.size());
        EXPECT_EQ(back, value);
    }
    EXPECT_EQ(FormatShortest(120.0), "120");
}

TEST(NumberText, ParsesTheLeadingDecimalNumber) {
    struct Case {
        const char* text;
        std::size_t used;
        double value;
    };
    // Leading blanks count towards the used length but trailing ones do not ("  12.5 " uses 6); an
    // exponent with no digits is not consumed ("1e" uses 1, "1e3x" uses 3); text with no digit
    // uses 0.
    const Case cases[] = {
        {"12.5mm", 4, 12.5}, {"  12.5 ", 6, 12.5},   {"+3", 2, 3.0},      {"-.5", 3, -0.5},
        {"120.", 4, 120.0},  {".015F095", 4, 0.015}, {"1e3x", 3, 1000.0}, {"1e", 1, 1.0},
        {"2E-2", 4, 0.02},   {"0200T01", 4, 200.0},  {"abc", 0, 0.0},     {"", 0, 0.0},
        {"-", 0, 0.0},       {".", 0, 0.0},          {"+.e5", 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double value = 0.0;
        EXPECT_EQ(ParseLeadingDecimal(c.text, value), c.used);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
}

TEST(NumberText, OutOfRangeBecomesInfinityOrZero) {
    double value = 0.0;
    // value is reused; each call overwrites it.
    ParseLeadingDecimal("1e999", value);
    EXPECT_EQ(value, std::numeric_limits<double>::infinity());
    ParseLeadingDecimal("-1e999", value);
    EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
    ParseLeadingDecimal("1e-999", value);
    EXPECT_EQ(value, 0.0);
    // 400 nines is about 10^400, beyond a double's range, so it overflows to infinity like an
    // explicit exponent.
    ParseLeadingDecimal(std::string(400, '9'), value);
    EXPECT_EQ(value, std::numeric_limits<double>::infinity());
}

TEST(NumberText, IgnoresACommaDecimalLocale) {
    const char* chosen = nullptr;
    // The first installed comma-decimal locale is chosen; if none is, the test is skipped and the
    // locale left untouched.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen)
        GTEST_SKIP() << "no comma-decimal locale is installed";
    char probe[16];
    // The probe shows snprintf itself follows the locale, so the checks below prove the helpers do
    // not.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    double value = 0.0;
    const std::size_t used = ParseLeadingDecimal("2.5", value);
    const std::string fixed = FormatFixed(-2.6, 3);
    const std::string general = FormatGeneral(0.5, 6);
    // All results are taken before the C locale is restored, and the restore comes before any
    // check, so later tests run in the C locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_STREQ(probe, "0,5") << "the locale " << chosen << " does not use a comma";
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(fixed, "-2.600");
    EXPECT_EQ(general, "0.5");
}

TEST(NumberText, TrimsBlanksAtBothEnds) {
    // Space, tab, vertical tab, form feed, carriage return and newline are stripped; inner blanks
    // stay.
    EXPECT_EQ(TrimBlanks(" \t\v\fM48\r\n"), "M48");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_EQ(TrimBlanks("a b"), "a b");
}

}  // namespace
}  // namespace holvane
