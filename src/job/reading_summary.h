#pragma once

#include <optional>
#include <string>

#include "job/nc_job.h"

namespace holvane {

// How a file's numbers were read: its units, digit format, zero mode, and whether the file
// said all that itself or some of it was assumed.
struct ReadingFacts {
    bool metric = true;
    int integerDigits = 0;
    int decimalDigits = 0;
    enum class Zeros { Leading, Trailing, Decimal } zeros = Zeros::Trailing;
    bool declared = false;
    FormatSource source = FormatSource::File;
};

// Where the format came from, as the converter's summary names it: "declared", "assumed",
// "nc_param.txt", "override" or "guessed".
std::string FormatSourceWord(const ReadingFacts& facts);

ReadingFacts DescribeReading(const NCJob& job);

// "    inch, format 2:4, trailing zeros (declared)", the log line after the counts; it ends
// "(assumed)", "(from nc_param.txt)", "(override)" or "(guessed)" as the format came, and a
// guess names the other plausible formats and how to choose one.
std::string ReadingLine(const NCJob& job);

// "    Board size 1200 mm x 80 mm looks wrong: check the drill file's number format, or set
// it (Number format..., --format)" when the bounds are wider or taller than 1000 mm (40 in),
// or more than two records all lie within 0.1 mm; otherwise nothing.
std::optional<std::string> BoardSizeWarning(const NCJob& job);

// "No drill hits or routes found in '<path>'" when the job read from the file at path holds no
// record (prose, a file of another kind, a drill file with nothing in it); otherwise nothing.
std::optional<std::string> NoRecordsWarning(const NCJob& job, const std::string& path);

}  // namespace holvane
