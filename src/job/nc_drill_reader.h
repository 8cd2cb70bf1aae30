#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/report_sink.h"
#include "job/nc_job.h"

namespace holvane {

// Whether readFile could open its file, and if not, why.
struct FileReadResult {
    bool opened = false;
    // When not opened: the system's words ("No such file or directory"), "is a directory" or
    // "is not a regular file (a device, FIFO or socket)".
    std::string error;

    explicit operator bool() const { return opened; }
};

// Reads an NC drill file (header with units, number format and tools; body with tool
// selections, hits, routed moves and router up/down words) into a job. It reads every line,
// acts on those it knows, skips the rest silently, and reports a line it knows but cannot use
// as one line to the sink. It never stops early.
class NCDrillReader {
public:
    explicit NCDrillReader(ReportSink sink);

    // Reads the file at path into job, a freshly created job. When the file cannot be opened
    // (it is missing, unreadable, or not a regular file) the result says why, the job stays as
    // created and nothing is reported.
    FileReadResult readFile(NCJob& job, const std::string& path);

    // Reads text as the whole content of a file into job, a freshly created job.
    void readText(NCJob& job, std::string_view text);

    // The most points one arc is cut into, and all arcs of a file together. A full circle of
    // a metre's radius needs about 2,200 points to stay within kArcTolerance.
    static constexpr int kMaxArcPoints = 5000;
    static constexpr long long kMaxArcPointsPerFile = 1'000'000;
    // The farthest an arc's chords stray from the arc, in millimetres (in inches: / 25.4).
    static constexpr double kArcTolerance = 0.001;
    // The longest line read; the rest of a longer line is skipped.
    static constexpr std::size_t kMaxLineLength = std::size_t{4} << 20;

private:
    enum class Section { BodyState, HeaderState, EndState };

    void begin(NCJob& job);
    void takeLine(NCJob& job, std::string_view line, std::size_t length);
    void handleLine(NCJob& job, std::string_view rawLine);
    void handleBody(NCJob& job, std::string_view line);
    void handleHeader(NCJob& job, std::string_view line);
    void setUnits(NCJob& job, bool metric);
    void applyUnitsCode(NCJob& job, std::string_view line);
    void applyUnitsOptions(NCJob& job, std::string_view options);
    void readFormatComment(NCJob& job, std::string_view comment);
    void declareFormat(NCJob& job, int integerDigits, int decimalDigits, std::string_view text);
    // Finds the diameter text of a tool definition ("T<digits>...C<diameter>").
    bool matchToolDefinition(std::string_view text, std::string_view& diameter);
    // The tool number at the start of text, or nothing (reported) when it is out of range.
    std::optional<int> toolNumber(const NCJob& job, std::string_view text);
    // The diameter in the job's units, or nothing (reported) when the text is no number.
    std::optional<double> toolDiameter(const NCJob& job, std::string_view text);
    void addTool(NCJob& job, int number, double diameter);
    void defineTool(NCJob& job, std::string_view text);
    void selectTool(NCJob& job, std::string_view text);
    void handleGWord(NCJob& job, std::string_view line);
    void handleMWord(NCJob& job, std::string_view line);
    void addRecord(NCJob& job, double x, double y);
    void addSlot(NCJob& job, std::string_view start, std::string_view end);
    void addArc(NCJob& job, std::string_view words, bool clockwise);
    void repeatLast(NCJob& job, std::string_view text);
    // Parses coordinate words into lastX/lastY and returns the point for the record.
    void parseCoordinateWords(NCJob& job, std::string_view text, double& x, double& y);
    // A coordinate value in the job's units, or nothing when the text is no usable number.
    std::optional<double> convertValue(NCJob& job, std::string_view valueText);
    // A length read in the current units, in the job's units.
    double toJobUnits(const NCJob& job, double value) const;
    void report(const std::string& line) const;
    // Reports text about the line being read: "Line <n>: <text>".
    void reportAt(const NCJob& job, const std::string& text) const;

    // The most hits one repeat line may make, and all repeat lines of a file together.
    static constexpr int kMaxRepeat = 10000;
    static constexpr long long kMaxRepeatedHits = 1'000'000;

    ReportSink m_sink;
    Section m_section = Section::BodyState;
    long long m_repeated = 0;
    bool m_repeatLimitReported = false;
    long long m_arcPoints = 0;
    bool m_arcLimitReached = false;
    bool m_arcCapReported = false;
    // The units of the numbers being read. The job's own units (NCJob::fileMetric) follow them
    // until they are settled by the first coordinate, or the first tool defined after a units
    // declaration; numbers read in other units later are converted.
    bool m_metric = true;
    bool m_unitsSettled = false;
    bool m_unitsChangeReported = false;
    std::string m_scratch;  // reused for number conversion, so values cost no allocation
};

}  // namespace holvane
