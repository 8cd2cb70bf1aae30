#include "job/nc_drill_reader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include "base/file_io.h"
#include "base/number_text.h"
#include "job/arc.h"
#include "job/line_splitter.h"

namespace holvane {
namespace {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool StartsWith(std::string_view text, std::string_view literal) {
    return text.substr(0, literal.size()) == literal;
}

constexpr double kMillimetresPerInch = 25.4;

// The integer value at the start of a text (leading blanks, an optional sign and the digits
// after it; 0 without digits) and the part of the text it was read from. No value when it lies
// beyond the range of int.
struct IntegerText {
    std::optional<int> value;
    std::string_view text;
};

IntegerText ReadInteger(std::string_view text) {
    bool negative = false;
    std::size_t pos = SkipBlanksAndSign(text, negative);
    long long value = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        if (value <= INT_MAX)
            value = value * 10 + (text[pos] - '0');
    }
    if (negative)
        value = -value;
    IntegerText read{std::nullopt, TrimBlanks(text.substr(0, pos))};
    if (value >= INT_MIN && value <= INT_MAX)
        read.value = static_cast<int>(value);
    return read;
}

// True when the number at the start of text (a sign, digits and points) goes on with an
// exponent. Drill files never write one, so a value with one is not a coordinate or a size.
bool HasExponent(std::string_view text) {
    bool negative = false;
    std::size_t pos = SkipBlanksAndSign(text, negative);
    while (pos < text.size() && (IsDigit(text[pos]) || text[pos] == '.'))
        ++pos;
    if (pos >= text.size() || (text[pos] != 'e' && text[pos] != 'E'))
        return false;
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    return pos < text.size() && IsDigit(text[pos]);
}

// A text quoted in a report: long texts (a hostile file may hold a line of megabytes) are cut
// short, so a report stays one readable line.
std::string Echo(std::string_view text) {
    constexpr std::size_t kLongest = 200;
    if (text.size() <= kLongest)
        return std::string(text);
    return std::string(text.substr(0, kLongest)) + "... (" + std::to_string(text.size()) +
           " characters)";
}

// Takes the next word off text: its letter, and its value text up to (not including) the next
// of the separator letters.
std::string_view TakeWord(std::string_view& text, std::string_view separators, char& letter) {
    letter = text.front();
    text.remove_prefix(1);
    const std::size_t end = std::min(text.find_first_of(separators), text.size());
    const std::string_view value = text.substr(0, end);
    text.remove_prefix(end);
    return value;
}

// The value of an unsigned run of digits with an implied point (after the first n digits with
// leading zeros kept, before the last d digits otherwise), without building text: exact
// integers and powers of ten make one correctly rounded division or product, the same number
// the decimal text would read as. None when the text is more than a short run of digits.
std::optional<double> QuickImpliedPoint(std::string_view digits, bool leadingZeros, int n, int d) {
    constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (digits.size() > 15 || n < 0 || d < 0 || n > 15 || d > 15)
        return std::nullopt;
    std::uint64_t units = 0;
    for (const char c : digits) {
        if (!IsDigit(c))
            return std::nullopt;
        units = units * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const auto value = static_cast<double>(units);
    const int count = static_cast<int>(digits.size());
    if (!leadingZeros)
        return value / kPowers[d];
    if (count > n)
        return value / kPowers[count - n];
    // Padded with zeros to n digits: exact while the product stays below 2^53.
    const double scaled = value * kPowers[n - count];
    if (scaled >= 9007199254740992.0)
        return std::nullopt;
    return scaled;
}

// Reads a digit count pattern such as "000.000" (3 integer and 3 decimal digits); any counts.
bool ReadDigitPattern(std::string_view text, int& integerDigits, int& decimalDigits) {
    text = TrimBlanks(text);
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos || point == 0 || point + 1 == text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != point && text[i] != '0')
            return false;
    }
    integerDigits = static_cast<int>(point);
    decimalDigits = static_cast<int>(text.size() - point - 1);
    return true;
}

// Reads "i:d" (digits each, blanks allowed around them) at the start of text, and the text
// the counts were read from. Counts beyond the range of int are read as its largest value.
bool ReadDigitCounts(std::string_view text, int& integerDigits, int& decimalDigits,
                     std::string_view& countsText) {
    std::size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
    };
    auto readCount = [&](int& count) {
        skipBlanks();
        const std::size_t start = pos;
        while (pos < text.size() && IsDigit(text[pos]))
            ++pos;
        if (pos == start)
            return false;
        count = ReadInteger(text.substr(start, pos - start)).value.value_or(INT_MAX);
        skipBlanks();
        return true;
    };
    int i = 0;
    int d = 0;
    if (!readCount(i) || pos >= text.size() || text[pos] != ':')
        return false;
    ++pos;
    if (!readCount(d))
        return false;
    integerDigits = i;
    decimalDigits = d;
    countsText = TrimBlanks(text.substr(0, pos));
    return true;
}

}  // namespace

NCDrillReader::NCDrillReader(ReportSink sink) : m_sink(std::move(sink)) {}

void NCDrillReader::report(const std::string& line) const {
    if (!m_sink || m_mute)
        return;
    if (m_holding) {
        if (m_held.size() < kMaxHeldReports) {
            m_held.push_back(line);
            return;
        }
        // Too many to hold: they go out now, and a reading again says nothing more.
        m_heldOverflow = true;
        m_holding = false;
        for (const std::string& held : m_held)
            m_sink(held);
        m_held.clear();
    }
    m_sink(line);
}

void NCDrillReader::releaseHeldReports() {
    m_holding = false;
    std::vector<std::string> held;
    held.swap(m_held);
    for (const std::string& line : held)
        report(line);
}

void NCDrillReader::reportAt(const NCJob& job, const std::string& text) const {
    report("Line " + std::to_string(job.lineNumber) + ": " + text);
}

void NCDrillReader::begin(NCJob& job) {
    m_section = Section::BodyState;
    m_repeated = 0;
    m_repeatLimitReported = false;
    m_arcPoints = 0;
    m_arcLimitReached = false;
    m_arcCapReported = false;
    m_unitsSettled = false;
    m_unitsChangeReported = false;
    m_sidecarDecided = false;
    m_ownUnits.reset();
    m_ownDigits.reset();
    m_ownZeros.reset();
    m_written = {};
    m_writtenX = m_writtenY = m_lastWritten = WrittenNumber{};
    m_listedQuantities.clear();
    if (m_plan.forced) {
        const FormatChoice& format = *m_plan.forced;
        job.fileMetric = format.metric;
        job.leadingZeros = format.zeros == FormatChoice::Zeros::Leading;
        job.format.integerDigits = format.integerDigits;
        // Decimal: a value without its point is a whole number.
        job.format.decimalDigits =
            format.zeros == FormatChoice::Zeros::Decimal ? 0 : format.decimalDigits;
        job.format.declared = true;
        job.format.unitsDeclared = true;
        job.format.source = m_plan.forcedSource;
        job.format.given = format;
        m_unitsSettled = true;
    } else {
        // Inch, as other readers take a file that does not say.
        job.fileMetric = false;
    }
    // Records are kept as written only while the format may still be guessed.
    m_keepWritten = !m_plan.forced;
    m_metric = job.fileMetric;
    job.currentTool = nullptr;
    job.lineNumber = 0;
}

void NCDrillReader::findSidecar(const std::string& path, Plan& plan) const {
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    const std::u8string name = (file.parent_path() / kNcParamName).u8string();
    const std::string sidecar(name.begin(), name.end());
    if (KindOfPath(sidecar) == PathKind::Missing)
        return;
    const ReadableFile opened = OpenForReading(sidecar);
    if (!opened.file) {
        plan.sidecarProblem = "it cannot be read: " + opened.error;
        return;
    }
    std::string text;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, opened.file.get())) {
        text.append(buffer, got);
        if (text.size() > kLargestNcParam) {
            plan.sidecarProblem =
                "it is larger than " + std::to_string(kLargestNcParam / 1024) + " KiB";
            return;
        }
    }
    SidecarFormat format = ReadNcParamText(text);
    plan.sidecar = format.choice;
    plan.sidecarProblem = std::move(format.problem);
}

void NCDrillReader::adoptSidecar(NCJob& job) {
    if (m_sidecarDecided)
        return;
    m_sidecarDecided = true;
    if (m_plan.forced || m_ownUnits || m_ownDigits)
        return;
    // Said once the file is read, whichever reading stands.
    if (!m_plan.sidecarProblem.empty())
        m_sidecarNote = std::string(kNcParamName) + " beside the file: " + m_plan.sidecarProblem +
                        (m_plan.sidecar ? "" : "; it is not used");
    if (!m_plan.sidecar)
        return;
    // Only the number format is taken from it; it holds nothing else the file needs.
    const FormatChoice& format = *m_plan.sidecar;
    job.fileMetric = m_metric = format.metric;
    job.leadingZeros = format.zeros == FormatChoice::Zeros::Leading;
    job.format.integerDigits = format.integerDigits;
    job.format.decimalDigits = format.decimalDigits;
    job.format.declared = true;
    job.format.unitsDeclared = true;
    job.format.source = FormatSource::Sidecar;
    job.format.given = format;
    stopGuessing();
}

void NCDrillReader::stopGuessing() {
    // This reading stands: what it held back is said, and the rest as it comes.
    m_keepWritten = false;
    m_written.points = {};
    releaseHeldReports();
}

FileReadResult NCDrillReader::readFile(NCJob& job, const std::string& path) {
    ReadableFile opened = OpenForReading(path);
    if (!opened.file)
        return {false, std::move(opened.error)};
    Plan plan;
    if (!m_override)
        findSidecar(path, plan);
    const Feed feed = [&](const std::function<void()>& start, LineSplitter& lines) {
        FileHandle file = std::move(opened.file);
        if (!file) {
            // Once more, for a reading with another format.
            ReadableFile again = OpenForReading(path);
            if (!again.file)
                return false;
            file = std::move(again.file);
        }
        start();
        // Lines are cut out of fixed-size blocks; only a line that runs across a block
        // boundary is copied, and no further than the longest line read, so memory stays
        // bounded.
        constexpr std::size_t kBlockSize = 1 << 20;
        std::vector<char> block(kBlockSize);
        for (;;) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
            if (got == 0) {
                if (std::ferror(file.get()))
                    reportAt(job, std::string("The file could not be read further: ") +
                                      std::strerror(errno));
                break;
            }
            lines.feed(std::string_view(block.data(), got));
        }
        return true;
    };
    readPlanned(job, feed, std::move(plan));
    return {true, {}};
}

void NCDrillReader::readText(NCJob& job, std::string_view text) {
    readPlanned(
        job,
        [text](const std::function<void()>& start, LineSplitter& lines) {
            start();
            lines.feed(text);
            return true;
        },
        Plan{});
}

void NCDrillReader::readPlanned(NCJob& job, const Feed& feed, Plan plan) {
    m_guess.reset();
    m_sidecarNote.clear();
    if (m_override) {
        readOnce(job, feed, Plan{m_override, FormatSource::Override, {}, {}}, false);
        return;
    }
    // What this reading reports waits until it is known whether it stands.
    m_holding = true;
    m_heldOverflow = false;
    m_held.clear();
    readOnce(job, feed, plan, false);
    const std::optional<FormatChoice> guess = guessAfterReading(job);
    if (guess && readOnce(job, feed, Plan{guess, FormatSource::Guess, {}, {}}, true)) {
        job.format.alsoPlausible = m_guess->alsoPlausible;
    } else {
        // No guess, or the file is gone since: the first reading stands.
        releaseHeldReports();
    }
    if (!m_sidecarNote.empty())
        report(m_sidecarNote);
}

bool NCDrillReader::readOnce(NCJob& job, const Feed& feed, const Plan& plan, bool again) {
    const auto start = [&] {
        if (again) {
            // The reports of the first reading go; those of this one are said, unless the
            // first already said too many.
            m_holding = false;
            m_held.clear();
            m_mute = m_heldOverflow;
            job.reset();
        }
        m_plan = plan;
        begin(job);
    };
    LineSplitter lines(kMaxLineLength, [&](std::string_view line, std::size_t length) {
        takeLine(job, line, length);
    });
    if (!feed(start, lines))
        return false;
    lines.finish();
    finishReading(job);
    m_mute = false;
    return true;
}

void NCDrillReader::finishReading(NCJob& job) {
    job.updateBounds();
    if (m_listedQuantities.empty())
        return;
    // Allegro's comment table says how many holes each tool makes: a difference means holes
    // were lost or misread.
    std::map<int, long long> read;
    for (const NCCoord* record : job.coords()) {
        if (!IsRoute(*record) && record->tool)
            ++read[record->tool->number];
    }
    for (const auto& [number, listed] : m_listedQuantities) {
        const long long found = read.count(number) ? read[number] : 0;
        if (found != listed)
            report("Tool " + std::to_string(number) + ": the file's tool table comment lists " +
                   std::to_string(listed) + " holes, " + std::to_string(found) + " were read");
    }
}

std::optional<FormatChoice> NCDrillReader::guessAfterReading(NCJob& job) {
    GuessInput written = std::move(m_written);
    m_written = {};
    if (m_plan.forced || job.format.source != FormatSource::File || !m_keepWritten ||
        written.points.empty())
        return std::nullopt;
    written.metric = m_ownUnits;
    written.zeros = m_ownZeros;
    written.digits = m_ownDigits;
    written.current = {
        job.fileMetric, ImpliedIntegerDigits(job.format, job.fileMetric),
        ImpliedDecimalDigits(job.format, job.fileMetric),
        job.leadingZeros ? FormatChoice::Zeros::Leading : FormatChoice::Zeros::Trailing};
    GuessResult guess = GuessFormat(written);
    if (!guess.choice)
        return std::nullopt;  // nothing plausible: the usual format stays, as assumed
    if (guess.current) {
        job.format.source = FormatSource::Guess;
        job.format.given = guess.choice;
        job.format.alsoPlausible = std::move(guess.alsoPlausible);
        return std::nullopt;
    }
    m_guess = std::move(guess);
    return m_guess->choice;
}

void NCDrillReader::takeLine(NCJob& job, std::string_view line, std::size_t length) {
    if (length > line.size())
        reportAt(job, "Line too long (" + std::to_string(length) + " characters); only its first " +
                          std::to_string(line.size()) + " are read");
    handleLine(job, line);
}

void NCDrillReader::handleLine(NCJob& job, std::string_view rawLine) {
    const std::string_view line = TrimBlanks(rawLine);
    switch (m_section) {
        case Section::BodyState:
            handleBody(job, line);
            break;
        case Section::HeaderState:
            handleHeader(job, line);
            break;
        case Section::EndState:
            break;
    }
    ++job.lineNumber;
}

void NCDrillReader::handleBody(NCJob& job, std::string_view line) {
    if (StartsWith(line, "M48")) {
        m_section = Section::HeaderState;
    } else if (StartsWith(line, "M30")) {
        m_section = Section::EndState;
    } else if (StartsWith(line, "X") || StartsWith(line, "Y")) {
        const std::size_t slot = line.find("G85");
        if (slot != std::string_view::npos) {
            addSlot(job, line.substr(0, slot), line.substr(slot + 3));
            return;
        }
        double x = 0.0;
        double y = 0.0;
        if (!parseCoordinateWords(job, line, x, y))
            return;
        addRecord(job, x, y);
        keepWritten(job, job.drillMode);
    } else if (line.size() >= 2 && line[0] == 'T') {
        selectTool(job, line.substr(1));
    } else if (StartsWith(line, ";")) {
        // Files without a header (Allegro) list their tools in comments.
        readCommentTool(job, line.substr(1));
    } else if (StartsWith(line, "G")) {
        handleGWord(job, line);
    } else if (StartsWith(line, "M")) {
        handleMWord(job, line);
    } else if (line.size() >= 2 && line[0] == 'R' && IsDigit(line[1])) {
        repeatLast(job, line.substr(1));
    }
}

void NCDrillReader::keepWritten(const NCJob& job, bool hit) {
    if (!m_keepWritten)
        return;
    // A file that declares its units and its digits, or writes its points, needs no guess.
    if (m_ownUnits && (m_ownDigits || job.format.decimalPoint)) {
        stopGuessing();
        return;
    }
    if (m_written.points.size() < kMaxGuessPoints)
        m_written.points.push_back(
            {m_writtenX, m_writtenY, job.currentTool ? job.currentTool->number : -1, hit});
}

void NCDrillReader::readCommentTool(NCJob& job, std::string_view comment) {
    // ";T01 Holesize 1. = 8.000000 Tolerance = +3.000000/-3.000000 PLATED MILS Quantity = 1873"
    constexpr std::size_t kLongest = 400;
    comment = TrimBlanks(comment);
    if (comment.size() < 2 || comment.size() > kLongest || comment[0] != 'T' ||
        !IsDigit(comment[1]))
        return;
    const std::vector<std::string> words = SplitWords(comment.substr(1));
    if (words.size() < 2 || ToUpperAscii(words[1]) != "HOLESIZE")
        return;
    const IntegerText number = ReadInteger(words[0]);
    std::optional<double> size;
    std::optional<bool> mils;
    std::optional<long long> quantity;
    bool sizeRead = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string word = ToUpperAscii(words[i]);
        double value = 0.0;
        if (word == "=" && !sizeRead && i + 1 < words.size()) {
            // The size follows the first "=".
            sizeRead = true;
            if (ParseWholeDecimal(words[i + 1], value) && std::isfinite(value) && value >= 0.0)
                size = value;
        } else if (word == "MILS" || word == "MM") {
            mils = word == "MILS";
        } else if (word == "QUANTITY" && i + 2 < words.size() && words[i + 1] == "=") {
            if (ParseWholeDecimal(words[i + 2], value) && value >= 0.0 && value <= 1e15 &&
                value == std::trunc(value))
                quantity = static_cast<long long>(value);
        }
    }
    if (!number.value || number.text.size() != words[0].size() || !size || !mils) {
        reportAt(job, "Tool table comment '" + Echo(comment) + "' is not understood");
        return;
    }
    adoptSidecar(job);
    if (quantity)
        m_listedQuantities[*number.value] = *quantity;
    // A tool the file defines itself keeps that definition.
    if (job.findTool(*number.value))
        return;
    const double inches = *mils ? *size / 1000.0 : *size / kMillimetresPerInch;
    const double millimetres = *mils ? *size * kMillimetresPerInch / 1000.0 : *size;
    m_written.tools[*number.value] = {
        *mils ? inches : millimetres,
        *mils ? WrittenTool::Unit::Inches : WrittenTool::Unit::Millimetres};
    job.defineTool(*number.value, toJobUnits(job, m_metric ? millimetres : inches));
}

void NCDrillReader::addRecord(NCJob& job, double x, double y) {
    if (job.drillMode) {
        job.addHit(x, y);
    } else {
        job.addRoutePoint(x, y);
    }
}

void NCDrillReader::addSlot(NCJob& job, std::string_view start, std::string_view end) {
    // A slot is cut from its start to its end with the current tool: a route point with the
    // router up, then one with it down. The job's own router and mode state stay as they are.
    double startX = 0.0;
    double startY = 0.0;
    const double fromX = job.lastX;
    const double fromY = job.lastY;
    const WrittenNumber writtenX = m_writtenX;
    const WrittenNumber writtenY = m_writtenY;
    if (!parseCoordinateWords(job, start, startX, startY))
        return;
    const WrittenNumber startWrittenX = m_writtenX;
    const WrittenNumber startWrittenY = m_writtenY;
    double endX = 0.0;
    double endY = 0.0;
    if (!parseCoordinateWords(job, end, endX, endY)) {
        // Half a slot is no slot: the line is left out whole.
        job.lastX = fromX;
        job.lastY = fromY;
        m_writtenX = writtenX;
        m_writtenY = writtenY;
        return;
    }
    // Each end as written, for the guess.
    const WrittenNumber endWrittenX = m_writtenX;
    const WrittenNumber endWrittenY = m_writtenY;
    const bool toolDown = job.toolDown;
    job.toolDown = false;
    job.addRoutePoint(startX, startY);
    m_writtenX = startWrittenX;
    m_writtenY = startWrittenY;
    keepWritten(job, false);
    job.toolDown = true;
    job.addRoutePoint(endX, endY);
    m_writtenX = endWrittenX;
    m_writtenY = endWrittenY;
    keepWritten(job, false);
    job.toolDown = toolDown;
}

void NCDrillReader::repeatLast(NCJob& job, std::string_view text) {
    // "R<count>X<dx>Y<dy>": the last hit again count times, each one step further on.
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits]))
        ++digits;
    const IntegerText count = ReadInteger(text.substr(0, digits));
    if (!count.value || *count.value > kMaxRepeat) {
        reportAt(job, "Repeat count " + Echo(count.text) + " is too large");
        return;
    }
    // Repeats multiply what a small file makes; past a bound they would only exhaust memory.
    if (m_repeated + *count.value > kMaxRepeatedHits) {
        if (!m_repeatLimitReported)
            reportAt(job, "Too many repeated hits; this and later repeat codes are ignored");
        m_repeatLimitReported = true;
        return;
    }
    m_repeated += *count.value;
    const double fromX = job.lastX;
    const double fromY = job.lastY;
    job.lastX = job.lastY = 0.0;
    double stepX = 0.0;
    double stepY = 0.0;
    const bool stepRead = parseCoordinateWords(job, text.substr(digits), stepX, stepY);
    job.lastX = fromX;
    job.lastY = fromY;
    if (!stepRead)
        return;
    for (int i = 0; i < *count.value; ++i) {
        job.lastX += stepX;
        job.lastY += stepY;
        addRecord(job, job.lastX, job.lastY);
    }
    // The modal position is a sum now, no longer a value as written.
    m_writtenX.kind = m_writtenY.kind = WrittenNumber::Kind::Unknown;
}

void NCDrillReader::handleHeader(NCJob& job, std::string_view line) {
    if (StartsWith(line, "METRIC")) {
        setUnits(job, true);
        applyUnitsOptions(job, line.substr(6));
    } else if (StartsWith(line, "INCH")) {
        setUnits(job, false);
        applyUnitsOptions(job, line.substr(4));
    } else if (StartsWith(line, ";")) {
        readFormatComment(job, line.substr(1));
        readCommentTool(job, line.substr(1));
    } else if (line.size() >= 2 && line[0] == 'T') {
        defineTool(job, line.substr(1));
    } else if (StartsWith(line, "%") || StartsWith(line, "M95")) {
        m_section = Section::BodyState;
    } else {
        applyUnitsCode(job, line);
    }
}

void NCDrillReader::setUnits(NCJob& job, bool metric) {
    // A format given from outside wins over the file's declarations.
    if (m_plan.forced)
        return;
    if (!m_ownUnits)
        m_ownUnits = metric;
    job.format.unitsDeclared = true;
    m_metric = metric;
    if (!m_unitsSettled) {
        // Tools defined before any declaration take the units declared next, as the header
        // that lists them before its units line means.
        job.fileMetric = metric;
        return;
    }
    // What was read keeps its units; values read in other units are converted as they come.
    if (metric != job.fileMetric && !m_unitsChangeReported) {
        m_unitsChangeReported = true;
        reportAt(job, metric ? "Units change to millimetres; values in millimetres are converted "
                               "to inches"
                             : "Units change to inch; values in inches are converted to "
                               "millimetres");
    }
}

void NCDrillReader::applyUnitsCode(NCJob& job, std::string_view line) {
    // M71 and M72 choose millimetres or inches wherever they stand.
    if (StartsWith(line, "M71") || StartsWith(line, "M72"))
        setUnits(job, line[2] == '1');
}

double NCDrillReader::toJobUnits(const NCJob& job, double value) const {
    if (m_metric == job.fileMetric)
        return value;
    return m_metric ? value / kMillimetresPerInch : value * kMillimetresPerInch;
}

void NCDrillReader::applyUnitsOptions(NCJob& job, std::string_view options) {
    if (m_plan.forced)
        return;
    if (options.empty() || StartsWith(options, ",LZ")) {
        job.leadingZeros = true;
    } else if (StartsWith(options, ",TZ")) {
        job.leadingZeros = false;
    }
    if (StartsWith(options, ",LZ") || StartsWith(options, ",TZ"))
        m_ownZeros =
            job.leadingZeros ? FormatChoice::Zeros::Leading : FormatChoice::Zeros::Trailing;
    // A digit pattern among the comma-separated options declares the number format.
    std::size_t start = 0;
    while (start < options.size()) {
        std::size_t end = options.find(',', start);
        if (end == std::string_view::npos)
            end = options.size();
        const std::string_view option = options.substr(start, end - start);
        int integerDigits = 0;
        int decimalDigits = 0;
        if (ReadDigitPattern(option, integerDigits, decimalDigits))
            declareFormat(job, integerDigits, decimalDigits, TrimBlanks(option));
        start = end + 1;
    }
}

void NCDrillReader::readFormatComment(NCJob& job, std::string_view comment) {
    // ";FILE_FORMAT=2:4" (Altium, P-CAD, EasyEDA) and ";FORMAT={2:4/ absolute / inch / ...}"
    // (KiCad); "{-:-/" declares nothing.
    if (m_plan.forced)
        return;
    comment = TrimBlanks(comment);
    std::string_view counts;
    if (StartsWith(comment, "FILE_FORMAT=")) {
        counts = comment.substr(12);
    } else if (StartsWith(comment, "FORMAT={")) {
        counts = comment.substr(8);
    } else {
        return;
    }
    int integerDigits = 0;
    int decimalDigits = 0;
    std::string_view countsText;
    if (ReadDigitCounts(counts, integerDigits, decimalDigits, countsText))
        declareFormat(job, integerDigits, decimalDigits, countsText);
}

void NCDrillReader::declareFormat(NCJob& job, int integerDigits, int decimalDigits,
                                  std::string_view text) {
    // A value has at most 9 digits on either side of its point in any writer's format; other
    // counts are a misreading or a hostile file, and would place every point wrong.
    constexpr int kMostDigits = 9;
    if (integerDigits < 1 || integerDigits > kMostDigits || decimalDigits < 1 ||
        decimalDigits > kMostDigits) {
        reportAt(job, "Number format '" + Echo(text) +
                          "' is not usable (each count must be 1 to 9); it is ignored");
        return;
    }
    job.format.integerDigits = integerDigits;
    job.format.decimalDigits = decimalDigits;
    job.format.declared = true;
    m_ownDigits = std::pair{integerDigits, decimalDigits};
}

bool NCDrillReader::matchToolDefinition(std::string_view text, std::string_view& diameter) {
    // The match depends only on the leading digits, the first "C" and the run of dots and
    // digits after it; the characters between digits and "C" never change it. The matcher is
    // given that compacted text, bounded in length, because its work and stack depth grow with
    // every character it scans.
    static const std::regex pattern(R"(^(\d+)[^C]*C([.0-9]+))");
    constexpr std::size_t kMaxDigits = 32;
    constexpr std::size_t kMaxDiameter = 400;
    std::size_t digitsEnd = 0;
    while (digitsEnd < text.size() && IsDigit(text[digitsEnd]))
        ++digitsEnd;
    const std::size_t c = text.find('C', digitsEnd);
    if (digitsEnd == 0 || c == std::string_view::npos)
        return false;
    std::size_t runEnd = c + 1;
    while (runEnd < text.size() && (IsDigit(text[runEnd]) || text[runEnd] == '.'))
        ++runEnd;
    m_scratch.assign(text.substr(0, std::min(digitsEnd, kMaxDigits)));
    m_scratch.append(text.substr(c, std::min(runEnd - c, kMaxDiameter + 1)));
    std::smatch match;
    if (!std::regex_search(m_scratch, match, pattern))
        return false;
    // The diameter is the whole run, with an exponent when one follows, so that such a size
    // is refused rather than read as its first digits.
    diameter = text.substr(c + 1);
    if (!HasExponent(diameter)) {
        diameter = diameter.substr(0, runEnd - c - 1);
    } else {
        std::size_t end = runEnd - c;
        if (end < diameter.size() && (diameter[end] == '+' || diameter[end] == '-'))
            ++end;
        while (end < diameter.size() && IsDigit(diameter[end]))
            ++end;
        diameter = diameter.substr(0, end);
    }
    return true;
}

namespace {

// What a refused tool selection leaves the holes after it with.
std::string KeptTool(const NCJob& job) {
    if (!job.currentTool)
        return "; the holes after it have no tool";
    return "; the holes after it stay with tool " + std::to_string(job.currentTool->number) + " (" +
           FormatGeneral(job.currentTool->diameter, 6) + (job.fileMetric ? " mm)" : " in)");
}

}  // namespace

std::optional<int> NCDrillReader::toolNumber(const NCJob& job, std::string_view text,
                                             std::string_view after) {
    const IntegerText number = ReadInteger(text);
    if (!number.value)
        reportAt(job,
                 "Tool number '" + Echo(number.text) + "' is out of range" + std::string(after));
    return number.value;
}

std::optional<double> NCDrillReader::toolDiameter(NCJob& job, std::string_view text) {
    adoptSidecar(job);
    double diameter = 0.0;
    if (HasExponent(text) || !ParseWholeDecimal(text, diameter) ||
        !std::isfinite(toJobUnits(job, diameter))) {
        reportAt(job, "Bad tool diameter '" + Echo(text) + "'");
        return std::nullopt;
    }
    return toJobUnits(job, diameter);
}

void NCDrillReader::addTool(NCJob& job, int number, double diameter) {
    // A tool defined in declared units settles the job's units; one defined before any
    // declaration does not (see setUnits).
    if (job.format.unitsDeclared)
        m_unitsSettled = true;
    m_written.tools[number] = {diameter, WrittenTool::Unit::FileUnits};
    job.defineTool(number, diameter);
}

void NCDrillReader::defineTool(NCJob& job, std::string_view text) {
    std::string_view diameterText;
    if (!matchToolDefinition(text, diameterText)) {
        reportAt(job, "Failed to parse line '" + Echo(text) + "'");
        return;
    }
    const std::optional<int> number = toolNumber(job, text);
    if (!number)
        return;
    if (const std::optional<double> diameter = toolDiameter(job, diameterText))
        addTool(job, *number, *diameter);
}

void NCDrillReader::selectTool(NCJob& job, std::string_view text) {
    const std::optional<int> number = toolNumber(job, text, KeptTool(job));
    if (!number)
        return;
    // Files without a header (PADS, OrCAD) define a tool where they first select it.
    std::string_view diameterText;
    if (matchToolDefinition(text, diameterText)) {
        if (const std::optional<double> diameter = toolDiameter(job, diameterText)) {
            const NCTool* existing = job.findTool(*number);
            if (!existing || existing->diameter != *diameter)
                addTool(job, *number, *diameter);
        }
    }
    if (const NCTool* tool = job.findTool(*number)) {
        job.currentTool = tool;
    } else {
        reportAt(job, "Unknown tool '" + std::to_string(*number) + "'" + KeptTool(job));
    }
}

void NCDrillReader::handleGWord(NCJob& job, std::string_view line) {
    const std::string_view code = line.substr(1, 2);
    const std::string_view rest = line.size() > 3 ? line.substr(3) : std::string_view();
    double x = 0.0;
    double y = 0.0;
    if (code == "00") {
        job.drillMode = false;
        if (!rest.empty()) {
            if (parseCoordinateWords(job, rest, x, y)) {
                job.addRoutePoint(x, y);
                keepWritten(job, false);
            }
        }
    } else if (code == "05") {
        job.drillMode = true;
        if (!rest.empty()) {
            if (parseCoordinateWords(job, rest, x, y)) {
                job.addHit(x, y);
                keepWritten(job, true);
            }
        }
    } else if (code == "01") {
        if (!rest.empty()) {
            if (parseCoordinateWords(job, rest, x, y)) {
                job.addRoutePoint(x, y);
                keepWritten(job, false);
            }
        }
    } else if ((code == "02" || code == "03") && !job.drillMode && !rest.empty()) {
        addArc(job, rest, code == "02");
    }
}

void NCDrillReader::addArc(NCJob& job, std::string_view words, bool clockwise) {
    // Words: X and Y of the end (absolute, modal), and either A (radius: positive for at most
    // half a turn, negative for more) or I and J (the centre, relative to the start).
    const double startX = job.lastX;
    const double startY = job.lastY;
    double endX = startX;
    double endY = startY;
    std::optional<double> radius;
    double offsetI = 0.0;
    double offsetJ = 0.0;
    bool centreGiven = false;
    const WrittenNumber writtenX = m_writtenX;
    const WrittenNumber writtenY = m_writtenY;
    while (!words.empty()) {
        char letter = 0;
        const std::string_view valueText = TakeWord(words, "XYAIJ", letter);
        const std::optional<double> value = convertValue(job, valueText);
        if (!value) {
            reportAt(job, "Bad coordinate value '" + Echo(valueText) + "'; the line is left out");
            m_writtenX = writtenX;
            m_writtenY = writtenY;
            return;
        }
        switch (letter) {
            case 'X':
                endX = *value;
                m_writtenX = m_lastWritten;
                break;
            case 'Y':
                endY = *value;
                m_writtenY = m_lastWritten;
                break;
            case 'A':
                radius = *value;
                break;
            case 'I':
                offsetI = *value;
                centreGiven = true;
                break;
            case 'J':
                offsetJ = *value;
                centreGiven = true;
                break;
            default:
                reportAt(job, "Unknown coordinate axis '" + std::string(1, letter) + "'");
        }
    }
    job.lastX = endX;
    job.lastY = endY;
    // The arc's end stands for it in the guess.
    keepWritten(job, false);
    // Past the file's bound, arcs are cut as the straight step to their end: the path still
    // arrives where the file says, and a file of a few kilobytes cannot ask for gigabytes.
    if (m_arcLimitReached) {
        job.addRoutePoint(endX, endY);
        return;
    }
    const double tolerance = job.fileMetric ? kArcTolerance : kArcTolerance / kMillimetresPerInch;
    const ArcPath arc =
        ArcToPoints({startX, startY}, {endX, endY}, clockwise, centreGiven ? std::nullopt : radius,
                    {startX + offsetI, startY + offsetJ}, tolerance, kMaxArcPoints);
    if (m_arcPoints + static_cast<long long>(arc.points.size()) > kMaxArcPointsPerFile) {
        m_arcLimitReached = true;
        reportAt(job, "Too many arc points (more than " + std::to_string(kMaxArcPointsPerFile) +
                          " in the file); this and later arcs are cut as straight lines");
        job.addRoutePoint(endX, endY);
        return;
    }
    if (arc.capped && !m_arcCapReported) {
        m_arcCapReported = true;
        reportAt(job, "Arc needs more than " + std::to_string(kMaxArcPoints) +
                          " points to keep within " + FormatGeneral(kArcTolerance, 6) +
                          " mm; this and later such arcs are cut into " +
                          std::to_string(kMaxArcPoints));
    }
    m_arcPoints += static_cast<long long>(arc.points.size());
    for (const ArcPoint& point : arc.points)
        job.addRoutePoint(point.x, point.y);
}

void NCDrillReader::handleMWord(NCJob& job, std::string_view line) {
    if (StartsWith(line, "M15")) {
        job.toolDown = true;
    } else if (StartsWith(line, "M16") || StartsWith(line, "M17")) {
        job.toolDown = false;
    } else {
        applyUnitsCode(job, line);
    }
}

bool NCDrillReader::parseCoordinateWords(NCJob& job, std::string_view text, double& x, double& y) {
    x = job.lastX;
    y = job.lastY;
    WrittenNumber writtenX = m_writtenX;
    WrittenNumber writtenY = m_writtenY;
    while (!text.empty()) {
        char axis = 0;
        const std::string_view valueText = TakeWord(text, "XY", axis);
        if (axis != 'X' && axis != 'Y') {
            reportAt(job, "Unknown coordinate axis '" + std::string(1, axis) + "'");
            continue;
        }
        const std::optional<double> value = convertValue(job, valueText);
        if (!value) {
            reportAt(job, "Bad coordinate value '" + Echo(valueText) + "'; the line is left out");
            x = job.lastX;
            y = job.lastY;
            return false;
        }
        if (axis == 'X') {
            x = *value;
            writtenX = m_lastWritten;
        } else {
            y = *value;
            writtenY = m_lastWritten;
        }
    }
    job.lastX = x;
    job.lastY = y;
    m_writtenX = writtenX;
    m_writtenY = writtenY;
    return true;
}

std::optional<double> NCDrillReader::convertValue(NCJob& job, std::string_view valueText) {
    adoptSidecar(job);
    // The first coordinate settles the job's units (see setUnits).
    m_unitsSettled = true;
    // As written, for the guess; values read in other units than the job's are converted, and
    // not kept.
    m_lastWritten = WrittenNumber{};
    m_lastWritten.kind = WrittenNumber::Kind::Unknown;
    auto inJobUnits = [this, &job](double value) -> std::optional<double> {
        value = toJobUnits(job, value);
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    };
    double value = 0.0;
    if (valueText.find('.') != std::string_view::npos) {
        // A written point is literal, in the file's units, whatever the zero mode says.
        job.format.decimalPoint = true;
        if (HasExponent(valueText))
            return std::nullopt;
        // A number, and not the start of a longer one: "." or "1.2.3" is no value.
        const std::size_t used = ParseLeadingDecimal(valueText, value);
        if (used == 0 || (used < valueText.size() && valueText[used] == '.'))
            return std::nullopt;
        if (m_metric == job.fileMetric)
            m_lastWritten = {value, 0, WrittenNumber::Kind::Literal, false};
        return inJobUnits(value);
    }
    // A sign is not a digit: convert what follows it, then apply it.
    bool negative = false;
    const std::string_view rest = valueText.substr(SkipBlanksAndSign(valueText, negative));
    // An axis letter alone, or one followed by a sign or words, gives no value.
    if (rest.empty() || !IsDigit(rest.front()))
        return std::nullopt;
    const int n = ImpliedIntegerDigits(job.format, m_metric);
    const int d = ImpliedDecimalDigits(job.format, m_metric);
    if (m_metric == job.fileMetric && rest.size() <= 15) {
        if (const std::optional<double> units = QuickImpliedPoint(rest, false, 0, 0))
            m_lastWritten = {*units, static_cast<int>(rest.size()), WrittenNumber::Kind::Digits,
                             negative};
    }
    if (const std::optional<double> quick = QuickImpliedPoint(rest, job.leadingZeros, n, d))
        return inJobUnits(negative ? -*quick : *quick);
    if (HasExponent(rest))
        return std::nullopt;
    m_scratch.clear();
    if (job.leadingZeros) {
        // Leading zeros kept, trailing ones left out: the point sits after the first n
        // characters, padded with zeros to at least n.
        const auto integerDigits = static_cast<std::size_t>(n);
        m_scratch.assign(rest);
        if (m_scratch.size() < integerDigits)
            m_scratch.append(integerDigits - m_scratch.size(), '0');
        m_scratch.insert(integerDigits, 1, '.');
    } else {
        // Trailing zeros kept, leading ones left out: the digits are an integer with the point
        // implied before the last d of them.
        const auto decimals = static_cast<std::size_t>(d);
        std::size_t digits = 0;
        while (digits < rest.size() && IsDigit(rest[digits]))
            ++digits;
        if (digits > decimals) {
            m_scratch.append(rest.substr(0, digits - decimals));
        } else {
            m_scratch.push_back('0');
        }
        m_scratch.push_back('.');
        if (digits < decimals)
            m_scratch.append(decimals - digits, '0');
        m_scratch.append(
            rest.substr(digits > decimals ? digits - decimals : 0, std::min(digits, decimals)));
    }
    ParseLeadingDecimal(m_scratch, value);
    return inJobUnits(negative ? -value : value);
}

}  // namespace holvane
