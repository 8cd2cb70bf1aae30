/*
 * Turns a read job into facts and log lines about its number format, and into warnings.
 * DescribeReading merges the job's units and zero mode, its NumberFormat, and any format given
 * from outside into one ReadingFacts. FormatSourceWord and ReadingLine put those facts into words.
 * The warnings look only at the records, the bounds as they stand and the path.
 */
#include "job/reading_summary.h"

#include "base/number_text.h"

namespace holvane {
namespace {

// Where the operator sets a file's number format: the window's command and the converter's
// option.
constexpr const char* kOverrideNames = "Number format..., --format";

}  // namespace

ReadingFacts DescribeReading(const NCJob& job) {
    ReadingFacts facts;
    facts.metric = job.fileMetric;
    const NumberFormat& format = job.format;
    // Undeclared, these are the defaults: 4 integer and 3 decimal digits for metric, 2 and 4 for
    // inch.
    facts.integerDigits = ImpliedIntegerDigits(format, job.fileMetric);
    facts.decimalDigits = ImpliedDecimalDigits(format, job.fileMetric);
    // For example, metric with trailing zeros keeps decimal 3 and shows 3:3, metric with leading
    // zeros keeps integer 4 and shows 4:2, and inch gives 2:4 either way.
    if (!format.declared) {
        // Only one count places the point; the other is shown as the usual six-digit format
        // has it (metric 4:2 or 3:3, inch 2:4).
        if (job.leadingZeros)
            facts.decimalDigits = 6 - facts.integerDigits;
        else
            facts.integerDigits = 6 - facts.decimalDigits;
    }
    facts.zeros = format.decimalPoint ? ReadingFacts::Zeros::Decimal
                  : job.leadingZeros  ? ReadingFacts::Zeros::Leading
                                      : ReadingFacts::Zeros::Trailing;
    // Declared needs both the units and the point's place from the file, the latter as declared
    // digits or written points; units alone still count as assumed.
    facts.declared = format.unitsDeclared && (format.decimalPoint || format.declared);
    facts.source = format.source;
    if (format.source != FormatSource::File && format.given) {
        // Given from outside: shown as given.
        const FormatChoice& given = *format.given;
        // The units stay the job's own; only the digits and zeros come from the given choice.
        facts.integerDigits = given.integerDigits;
        facts.decimalDigits = given.decimalDigits;
        facts.zeros = given.zeros == FormatChoice::Zeros::Decimal   ? ReadingFacts::Zeros::Decimal
                      : given.zeros == FormatChoice::Zeros::Leading ? ReadingFacts::Zeros::Leading
                                                                    : ReadingFacts::Zeros::Trailing;
    }
    return facts;
}

std::string FormatSourceWord(const ReadingFacts& facts) {
    switch (facts.source) {
        case FormatSource::File:
            break;
        case FormatSource::Sidecar:
            return kNcParamName;
        case FormatSource::Override:
            return "override";
        case FormatSource::Guess:
            return "guessed";
    }
    // Reached only for File, which is worded by whether the file declared its format.
    return facts.declared ? "declared" : "assumed";
}

std::string ReadingLine(const NCJob& job) {
    const ReadingFacts facts = DescribeReading(job);
    const char* zeros = facts.zeros == ReadingFacts::Zeros::Decimal   ? "decimal"
                        : facts.zeros == ReadingFacts::Zeros::Leading ? "leading zeros"
                                                                      : "trailing zeros";
    // For example, "    metric, format 3:3, trailing zeros (assumed)".
    std::string line = std::string("    ") + (facts.metric ? "metric" : "inch") + ", format " +
                       std::to_string(facts.integerDigits) + ":" +
                       std::to_string(facts.decimalDigits) + ", " + zeros + " (";
    switch (facts.source) {
        case FormatSource::File:
            line += facts.declared ? "declared" : "assumed";
            break;
        case FormatSource::Sidecar:
            line += std::string("from ") + kNcParamName;
            break;
        case FormatSource::Override:
            line += "override";
            break;
        case FormatSource::Guess:
            line += "guessed";
            if (!job.format.alsoPlausible.empty()) {
                line += "; also plausible: ";
                // Choices are separated by "; " with none before the first, as in "; also
                // plausible: inch 2:4, leading zeros; metric 3:3, trailing zeros".
                for (std::size_t i = 0; i < job.format.alsoPlausible.size(); ++i)
                    line += (i ? "; " : "") + DescribeFormatChoice(job.format.alsoPlausible[i]);
                line += "; choose one with " + std::string(kOverrideNames);
            }
            break;
    }
    return line + ")";
}

std::optional<std::string> BoardSizeWarning(const NCJob& job) {
    if (job.coords().empty())
        return std::nullopt;
    // Reads minX to maxY as they stand, so they reflect the records only once updateBounds has
    // run.
    const double width = job.maxX - job.minX;
    const double height = job.maxY - job.minY;
    // The limits are in the job's units: for inch, 1000 mm becomes about 39.37 in and 0.1 mm about
    // 0.0039 in.
    const double unitsPerMillimetre = job.fileMetric ? 1.0 : 1.0 / 25.4;
    const double largest = 1000.0 * unitsPerMillimetre;
    const double smallest = 0.1 * unitsPerMillimetre;
    const bool tooLarge = width > largest || height > largest;
    // Only three or more records count, since a lone hit spans 0 by 0 anyway.
    const bool tooSmall = job.coords().size() > 2 && width <= smallest && height <= smallest;
    if (!tooLarge && !tooSmall)
        return std::nullopt;
    const std::string unit = job.fileMetric ? " mm" : " in";
    return "    Board size " + FormatGeneral(width, 6) + unit + " x " + FormatGeneral(height, 6) +
           unit + " looks wrong: check the drill file's number format, or set it (" +
           kOverrideNames + ")";
}

std::optional<std::string> NoRecordsWarning(const NCJob& job, const std::string& path) {
    if (!job.coords().empty())
        return std::nullopt;
    return "No drill hits or routes found in '" + path + "'";
}

}  // namespace holvane
