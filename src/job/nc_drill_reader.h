#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/report_sink.h"
#include "job/format_guess.h"
#include "job/nc_job.h"
#include "job/number_format.h"

namespace holvane {

// Whether readFile could open its file, and if not, why.
struct FileReadResult {
    bool opened = false;
    // When not opened: the system's words ("No such file or directory"), "is a directory" or
    // "is not a regular file (a device, FIFO or socket)".
    std::string error;

    explicit operator bool() const { return opened; }
};

class LineSplitter;

// Reads an NC drill file (header with units, number format and tools; body with tool
// selections, hits, routed moves and router up/down words) into a job. It reads every line,
// acts on those it knows, skips the rest silently, and reports a line it knows but cannot use
// as one line to the sink. It never stops early.
//
// The number format comes from the first of: the override, when one is set; the file's own
// declarations; Allegro's nc_param.txt beside a file that declares neither units nor digits;
// and for what is still open, the plausible reading among the usual formats (see
// GuessFormat), inch 2:4 when none is. A file whose guess differs from the format its first
// reading assumed is read once more; its reports then come from that reading only.
class NCDrillReader {
public:
    explicit NCDrillReader(ReportSink sink);

    // Reads the files after this with format, whatever they declare; none: their own.
    void setFormatOverride(std::optional<FormatChoice> format) { m_override = format; }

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
    // The most records the guess looks at, and the most report lines held back while it may
    // still read the file again.
    static constexpr std::size_t kMaxGuessPoints = std::size_t{1} << 18;
    static constexpr std::size_t kMaxHeldReports = 1000;

private:
    enum class Section { BodyState, HeaderState, EndState };

    // How one reading of the file takes its number format.
    struct Plan {
        std::optional<FormatChoice> forced;  // read with this, whatever the file declares
        FormatSource forcedSource = FormatSource::Override;
        std::optional<FormatChoice> sidecar;  // for a file that declares no format
        std::string sidecarProblem;           // why an nc_param.txt beside it gives none
    };
    // Opens the file, calls start, and feeds its whole content to lines; false, without
    // calling start, when it cannot be opened.
    using Feed = std::function<bool(const std::function<void()>& start, LineSplitter& lines)>;

    // Reads the file as the plans need: with the override; otherwise as it declares itself,
    // then again without the sidecar when the file turns out to declare its own units, or
    // with the guessed format when it differs from the one assumed.
    void readPlanned(NCJob& job, const Feed& feed, Plan plan);
    // Reads the file once with plan; again (another reading before) resets the job first.
    // False, with the job untouched, when the file could not be read again.
    bool readOnce(NCJob& job, const Feed& feed, const Plan& plan, bool again);
    // The nc_param.txt beside the file at path, read bounded, into plan.
    void findSidecar(const std::string& path, Plan& plan) const;
    // Takes the sidecar's format when the file has declared neither units nor digits by the
    // time the first size or coordinate is read.
    void adoptSidecar(NCJob& job);
    // What the file left open, judged after a reading: the guess, or nothing to read again.
    std::optional<FormatChoice> guessAfterReading(NCJob& job);
    void finishReading(NCJob& job);
    void releaseHeldReports();
    // The file needs no guess: the records are no longer kept as written.
    void stopGuessing();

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
    // The tool number at the start of text, or nothing when it is out of range (reported, with
    // after added to the report).
    std::optional<int> toolNumber(const NCJob& job, std::string_view text,
                                  std::string_view after = {});
    // The diameter in the job's units, or nothing (reported) when the text is no number.
    std::optional<double> toolDiameter(NCJob& job, std::string_view text);
    void addTool(NCJob& job, int number, double diameter);
    void defineTool(NCJob& job, std::string_view text);
    void selectTool(NCJob& job, std::string_view text);
    void handleGWord(NCJob& job, std::string_view line);
    void handleMWord(NCJob& job, std::string_view line);
    void addRecord(NCJob& job, double x, double y);
    // Reads a ";T<n> Holesize <k>. = <size> ... MILS|MM Quantity = <q>" comment line (Allegro).
    void readCommentTool(NCJob& job, std::string_view comment);
    // Keeps the record just made as written, for the guess.
    void keepWritten(const NCJob& job, bool hit);
    void addSlot(NCJob& job, std::string_view start, std::string_view end);
    void addArc(NCJob& job, std::string_view words, bool clockwise);
    void repeatLast(NCJob& job, std::string_view text);
    // The X and Y words of text, each axis without one keeping its modal value. False, with a
    // report and the modal values as they were, when a word is not a coordinate: the record is
    // then left out.
    [[nodiscard]] bool parseCoordinateWords(NCJob& job, std::string_view text, double& x,
                                            double& y);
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

    std::optional<FormatChoice> m_override;
    Plan m_plan;
    bool m_sidecarDecided = false;
    std::string m_sidecarNote;           // what is wrong with the sidecar, said after the reading
    std::optional<GuessResult> m_guess;  // the guess that made the reading again
    // What the file declared itself (a sidecar's or a forced format is not the file's).
    std::optional<bool> m_ownUnits;  // the first units it declared
    std::optional<std::pair<int, int>> m_ownDigits;
    std::optional<FormatChoice::Zeros> m_ownZeros;
    // The records as written, while the file may still need a guess.
    bool m_keepWritten = false;
    GuessInput m_written;
    WrittenNumber m_writtenX, m_writtenY;  // the modal X and Y as written
    WrittenNumber m_lastWritten;           // the value convertValue read last
    // Allegro's comment tool table: the holes it says each tool makes.
    std::map<int, long long> m_listedQuantities;
    // Reports held back while the file may be read again.
    mutable bool m_holding = false;
    mutable bool m_heldOverflow = false;
    bool m_mute = false;
    mutable std::vector<std::string> m_held;
};

}  // namespace holvane
