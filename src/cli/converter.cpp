/*
 * Turns one NC drill file into a G-code program from the command line. RunConverter parses the
 * arguments into Options, reads the file into an NCJob (with a forced number format when asked)
 * and applies the flip and quarter turns. It then either dumps the records, or loads the settings,
 * takes the mapping from --matrix or fits it to a pads file, picks tools, order and dialect,
 * builds the program and writes it. Reports from the reader, the settings loaders and the fit
 * reach err through one ReportSink. Failures write a reason to err and return kExitFailure.
 */
#include "cli/converter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

#include "base/file_io.h"
#include "base/number_text.h"
#include "gcode/gcode_program.h"
#include "gcode/program_estimate.h"
#include "gcode/program_file.h"
#include "job/nc_drill_reader.h"
#include "job/nc_job.h"
#include "job/number_format.h"
#include "job/reading_summary.h"
#include "registration/affine.h"
#include "registration/fit.h"
#include "settings/app_config.h"
#include "settings/controller_settings.h"
#include "settings/fit_settings.h"
#include "view/board_view.h"

namespace holvane {
namespace {

// Printed after the reason of every argument error, through the bad lambda of ParseOptions.
constexpr std::string_view kUsage =
    "usage: holvane-gcode [options] FILE\n"
    "Writes the G-code program for the NC drill file FILE.\n"
    "  -c, --config FILE     settings file (default: Config.xml in the current folder)\n"
    "  -o, --output FILE     write the program to FILE (default: standard output)\n"
    "      --no-drill        leave the drill hits out\n"
    "      --no-route        leave the routed paths out\n"
    "      --matrix a,b,c,d,e,f\n"
    "                        board-to-machine mapping X = a*x + b*y + c, Y = d*x + e*y + f\n"
    "                        from drill file units to the program's units, used as it is\n"
    "                        (default: none; points are converted to the program's units)\n"
    "      --pads FILE       fit the mapping to located pads, one a line: bx by mx my (board\n"
    "                        point in drill file units after --flip and --rotate, machine\n"
    "                        point); the fit report goes to standard error\n"
    "      --rigid           with two pads, keep the board's scale (as RegistrationFit rigid)\n"
    "      --flip            mirror the board left to right, as the window's Flip\n"
    "      --rotate N        turn the board N quarter turns counter-clockwise, as Rotate\n"
    "      --tools N,N,...   only these tool numbers go into the program\n"
    "      --order file|shortest\n"
    "                        drill as the file has it, or tool by tool in a short path\n"
    "                        (default: the settings file's order)\n"
    "      --format UNITS:I:D:lz|tz, UNITS:decimal\n"
    "                        read FILE with this number format, whatever it declares: units\n"
    "                        mm or in, I integer and D decimal digits (1 to 9), lz leading\n"
    "                        zeros kept (point after I digits) or tz trailing zeros kept\n"
    "                        (point before the last D); decimal: values carry their point\n"
    "      --estimate        print the program's size and machine time on standard error\n"
    "      --dialect NAME    the controller's G-code: linuxcnc (also mach) or grbl\n"
    "                        (default: the backend of the settings' Controller element)\n"
    "      --dump            print every record of FILE and a summary line instead\n";

// Filled by ParseOptions; the defaults drill and route everything, turn nothing, read settings
// from kConfigFileName and send the program to standard output.
struct Options {
    bool dump = false;
    bool drill = true;
    bool route = true;
    bool flip = false;
    bool estimate = false;
    std::optional<DrillOrder> order;  // instead of the settings file's
    int quarterTurns = 0;
    std::string config = kConfigFileName;
    std::optional<std::string> output;
    MachineMapping mapping;              // --matrix counts as a solved registration
    std::optional<std::set<int>> tools;  // --tools: the only tools in the program
    std::optional<std::string> pads;
    bool rigid = false;
    std::optional<GCodeDialect> dialect;  // none: the Controller element's
    std::optional<FormatChoice> format;   // --format: the number format, whatever FILE says
    std::string input;
};

// The largest pads file read; sixteen lines of numbers take a few hundred bytes.
constexpr std::size_t kLargestPadsFile = 1 << 20;

// Reads "a,b,c,d,e,f" (six finite numbers) into the first two rows of matrix.
bool ParseMatrix(std::string_view text, Matrix3& matrix) {
    // Each pass takes the text up to the next comma as one field; ParseLeadingDecimal skips
    // leading blanks, and only blanks may follow the number, so "1, 2 ,3,4,5,6" is read but
    // "1,,3,4,5,6" (no digits) or "1x,2,3,4,5,6" is not.
    double values[6];
    for (int i = 0; i < 6; ++i) {
        const std::size_t comma = text.find(',');
        const std::string_view field = text.substr(0, comma);
        const std::size_t used = ParseLeadingDecimal(field, values[i]);
        // A value too large for a double becomes an infinity in ParseLeadingDecimal, so "1e400" is
        // refused here.
        if (used == 0 || TrimBlanks(field.substr(used)).size() != 0 || !std::isfinite(values[i]))
            return false;
        // Fields 0 to 4 must end at a comma and field 5 must not: "1,2,3,4,5" fails at i == 4 and
        // "1,2,3,4,5,6,7" at i == 5.
        if ((comma == std::string_view::npos) != (i == 5))
            return false;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    // The fixed third row 0, 0, 1 keeps the matrix affine.
    matrix = {{{values[0], values[1], values[2]}, {values[3], values[4], values[5]}, {0, 0, 1}}};
    return true;
}

// Reads "1,3,5" (whole tool numbers) into tools.
bool ParseToolList(std::string_view text, std::optional<std::set<int>>& tools) {
    // A set, so "1,1,3" keeps tools 1 and 3 once each.
    std::set<int> numbers;
    for (;;) {
        const std::size_t comma = text.find(',');
        double number = 0.0;
        // Blanks around each item are trimmed; the item must be whole and within 0 to 1e9 so the
        // cast to int fits, so "2.5", "-1" and an empty item between commas fail.
        if (!ParseWholeDecimal(TrimBlanks(text.substr(0, comma)), number) || number < 0 ||
            number > 1e9 || number != std::trunc(number))
            return false;
        numbers.insert(static_cast<int>(number));
        if (comma == std::string_view::npos)
            break;
        text = text.substr(comma + 1);
    }
    // tools is set only once every item has been read.
    tools = std::move(numbers);
    return true;
}

// Parses args into options; on a bad argument writes the reason to err and returns false.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::ostream& err) {
    // Returns false so each caller can write return bad(...); the usage text follows the reason.
    auto bad = [&err](const std::string& why) {
        err << "holvane-gcode: " << why << '\n' << kUsage;
        return false;
    };
    bool inputSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the next argument by advancing the loop's i, so the option's value is never
        // read as an argument itself; false when the option is last.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string text;
        // A repeated option overwrites its earlier value, so the last --order, --tools, --output
        // or --format wins.
        if (arg == "--dump") {
            options.dump = true;
        } else if (arg == "--no-drill") {
            options.drill = false;
        } else if (arg == "--no-route") {
            options.route = false;
        } else if (arg == "-c" || arg == "--config") {
            if (!value(options.config))
                return bad("option '" + arg + "' needs a file");
        } else if (arg == "-o" || arg == "--output") {
            if (!value(text))
                return bad("option '" + arg + "' needs a file");
            options.output = text;
        } else if (arg == "--flip") {
            options.flip = true;
        } else if (arg == "--estimate") {
            options.estimate = true;
        } else if (arg == "--order") {
            if (!value(text) || (text != "file" && text != "shortest"))
                return bad("option '--order' needs 'file' or 'shortest'");
            options.order = text == "file" ? DrillOrder::File : DrillOrder::Shortest;
        } else if (arg == "--rotate") {
            double turns = 0.0;
            if (!value(text) || !ParseWholeDecimal(text, turns) || turns != std::trunc(turns) ||
                std::fabs(turns) > 1e6)
                return bad("option '--rotate' needs a whole number of quarter turns");
            options.quarterTurns = static_cast<int>(turns);
        } else if (arg == "--tools") {
            if (!value(text) || !ParseToolList(text, options.tools))
                return bad("option '--tools' needs tool numbers N,N,...");
        } else if (arg == "--dialect") {
            // ParseGCodeDialect gives an empty optional for an unknown name, which makes the
            // assignment false.
            if (!value(text) || !(options.dialect = ParseGCodeDialect(text)))
                return bad("option '--dialect' needs linuxcnc, mach or grbl");
        } else if (arg == "--matrix") {
            if (!value(text) || !ParseMatrix(text, options.mapping.matrix))
                return bad("option '--matrix' needs six finite numbers a,b,c,d,e,f");
            // Marks the mapping as used as it is; FitPads is then never run, since the check after
            // the loop refuses --pads with it.
            options.mapping.registered = true;
        } else if (arg == "--pads") {
            if (!value(text))
                return bad("option '--pads' needs a file");
            options.pads = text;
        } else if (arg == "--format") {
            if (!value(text))
                return bad("option '--format' needs a number format such as in:2:4:lz");
            const ParsedFormatChoice parsed = ParseFormatChoice(text);
            if (!parsed.choice)
                return bad("option '--format' value '" + text + "': " + parsed.error);
            options.format = parsed.choice;
        } else if (arg == "--rigid") {
            options.rigid = true;
        } else if (arg == "--" || arg.size() <= 1 || arg[0] != '-') {
            if (arg == "--") {
                if (i + 2 != args.size())
                    return bad("expected exactly one drill file");
                ++i;
            }
            if (inputSeen)
                return bad("expected exactly one drill file");
            options.input = args[i];
            inputSeen = true;
        } else {
            return bad("unknown option '" + arg + "'");
        }
    }
    // These checks run after the loop, so the order of the options on the command line does not
    // matter.
    if (!inputSeen)
        return bad("no drill file given");
    if (options.pads && options.mapping.registered)
        return bad("options '--matrix' and '--pads' exclude each other");
    if (options.rigid && !options.pads)
        return bad("option '--rigid' needs '--pads'");
    return true;
}

// Reads the pads file at path: per line a board point and a machine point, "bx by mx my";
// blank lines and text after "#" are skipped. On failure writes the reason to err.
bool ReadPads(const std::string& path, std::vector<PadPair>& pads, std::ostream& err) {
    // Prefix of the messages about the file's content.
    const std::string name = "holvane-gcode: pads file '" + path + "'";
    const ReadableFile opened = OpenForReading(path);
    const FileHandle& file = opened.file;
    if (!file) {
        err << "holvane-gcode: cannot read pads file '" << path << "': " << opened.error << '\n';
        return false;
    }
    std::string text;
    char buffer[4096];
    // Reads in 4096-byte pieces and gives up as soon as the text passes kLargestPadsFile.
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get())) {
        text.append(buffer, got);
        if (text.size() > kLargestPadsFile) {
            err << name << " is larger than 1 MiB\n";
            return false;
        }
    }
    // fread returning 0 ends the loop both at end of file and on a read error; ferror tells the
    // two apart.
    if (std::ferror(file.get())) {
        err << "holvane-gcode: cannot read pads file '" << path << "'\n";
        return false;
    }
    std::size_t lineNumber = 0;
    // Each line ends at '\n' or at the end of the text, so a last line without a line end is still
    // read; start may pass the size, which ends the loop.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Counted for every line, blank or comment only, so the number in a message matches the
        // file's line.
        ++lineNumber;
        line = line.substr(0, line.find('#'));
        // SplitWords drops blanks, including the CR of a CR LF line end.
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty())
            continue;
        double numbers[4];
        // Exactly four words, each a whole finite number; "1 2 3" or "1 2 3 x" stop the whole
        // read.
        bool usable = words.size() == 4;
        for (std::size_t i = 0; usable && i < 4; ++i)
            usable = ParseWholeDecimal(words[i], numbers[i]);
        if (!usable) {
            err << name << " line " << lineNumber << ": expected four numbers: bx by mx my\n";
            return false;
        }
        // Checked before adding, so kMaxFitPads pairs are accepted and one more fails.
        if (pads.size() == kMaxFitPads) {
            err << name << " holds more than " << kMaxFitPads << " pads\n";
            return false;
        }
        pads.push_back({{numbers[0], numbers[1]}, {numbers[2], numbers[3]}});
    }
    // A file of only blank or comment lines is refused as well.
    if (pads.empty()) {
        err << name << " holds no pads\n";
        return false;
    }
    return true;
}

// Fits options.mapping to the pads file for job, with the program's units as the machine's,
// and writes the fit report to err. On failure writes the reason to err.
bool FitPads(const Options& options, const NCJob& job, const AppConfig& settings,
             const FitSettings& fitSettings, std::ostream& err, MachineMapping& mapping) {
    std::vector<PadPair> pads;
    if (!ReadPads(*options.pads, pads, err))
        return false;
    // Rigid when asked on the command line or in the fit settings; the drill file's units and the
    // program's units let the fit map from one to the other.
    const FitOptions fitOptions{options.rigid || fitSettings.rigid, job.fileMetric,
                                settings.metric};
    const BoardFit fit = FitBoardToMachine(pads, fitOptions);
    // A refused fit has no matrix and gives its reason in refusal.
    if (!fit.matrix) {
        err << "holvane-gcode: pads file '" << *options.pads << "': " << fit.refusal << '\n';
        return false;
    }
    // The fit report is written to err even on success, one line each, judged against the
    // settings' tolerance.
    for (const std::string& line : FitReport(pads, fit, fitOptions, fitSettings.tolerance))
        err << line << '\n';
    mapping = {*fit.matrix, true};
    return true;
}

// Writes the program file's bytes to path, or to out without a path. A file (or a new name) is
// replaced only once the whole program is written beside it, so a full disk leaves an older
// program whole; a device or a pipe (/dev/null, a named pipe) is written in place.
bool WriteProgram(std::string program, GCodeDialect dialect, const std::optional<std::string>& path,
                  std::ostream& out, std::ostream& err) {
    // program was taken by value, so it is turned into the dialect's file bytes in place without
    // touching the caller's text.
    ToProgramFileBytes(program, dialect);
    if (!path) {
        out.write(program.data(), static_cast<std::streamsize>(program.size()));
        // Flushed here so a failed write shows in the stream state before the result is returned.
        out.flush();
        if (!out)
            err << "holvane-gcode: cannot write the program to standard output\n";
        return static_cast<bool>(out);
    }
    const PathKind kind = KindOfPath(*path);
    // A missing path or a regular file is replaced as a whole; any other kind (device, pipe) is
    // written directly, as it cannot be swapped.
    const std::string cause = kind == PathKind::Missing || kind == PathKind::File
                                  ? ReplaceFileAtomically(*path, program)
                                  : WriteWholeFile(*path, program);
    // An empty cause means the write succeeded.
    if (!cause.empty()) {
        err << "holvane-gcode: cannot write '" << *path << "': " << cause << '\n';
        return false;
    }
    return true;
}

}  // namespace

// Each record line holds kind, source line, tool number, tool diameter, x, y and the route's
// tool-down flag, with "-" where a hit or a record without a tool has no value. Numbers use
// FormatShortest so they read back to the same doubles. The text is built whole and written once.
void DumpJob(const NCJob& job, std::ostream& out) {
    std::string text;
    for (const NCCoord* record : job.coords()) {
        const auto* route = AsRoute(record);
        text += route ? "route\t" : "hit\t";
        text += std::to_string(record->line);
        text += '\t';
        text += record->tool ? std::to_string(record->tool->number) : "-";
        text += '\t';
        text += record->tool ? FormatShortest(record->tool->diameter) : "-";
        text += '\t';
        text += FormatShortest(record->x);
        text += '\t';
        text += FormatShortest(record->y);
        text += '\t';
        text += route ? (route->toolDown ? "1" : "0") : "-";
        text += '\n';
    }
    text += "units\t";
    text += job.fileMetric ? "mm" : "in";
    text += "\ttools\t" + std::to_string(job.toolCount());
    text += "\tholes\t" + std::to_string(job.holeCount());
    text += "\troutes\t" + std::to_string(job.routeCount());
    // The summary reports the number format the reader used, whether declared, detected or forced
    // with --format.
    const ReadingFacts facts = DescribeReading(job);
    text += "\tformat\t" + std::to_string(facts.integerDigits) + ":" +
            std::to_string(facts.decimalDigits);
    text += "\tzeros\t";
    text += facts.zeros == ReadingFacts::Zeros::Decimal   ? "decimal"
            : facts.zeros == ReadingFacts::Zeros::Leading ? "lz"
                                                          : "tz";
    text += '\t' + FormatSourceWord(facts);
    text += '\n';
    out << text;
}

int RunConverter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    if (!ParseOptions(args, options, err))
        return kExitFailure;
    // Sink handed to the reader and the settings loaders, so their reports land on err one line
    // each.
    const ReportSink toErr = [&err](std::string_view line) { err << line << '\n'; };

    NCJob job;
    NCDrillReader reader(toErr);
    // Set before readFile so the forced format applies to every record.
    reader.setFormatOverride(options.format);
    const FileReadResult read = reader.readFile(job, options.input);
    if (!read) {
        err << "holvane-gcode: cannot open drill file '" << options.input << "': " << read.error
            << '\n';
        return kExitFailure;
    }
    // A file without records fails with the warning's own text.
    if (const auto empty = NoRecordsWarning(job, options.input)) {
        err << *empty << '\n';
        return kExitFailure;
    }
    // Only a warning; conversion goes on.
    if (const auto warning = BoardSizeWarning(job))
        err << TrimBlanks(*warning) << '\n';
    // Done before the dump and the fit, so the dump shows turned coordinates and pad board points
    // are taken in the turned frame; --rotate -1 turns by -90 degrees.
    if (options.flip || options.quarterTurns != 0)
        TransformRecords(job, 90.0 * options.quarterTurns, options.flip);
    // Returns before any settings are read, so --config and the program options have no effect on
    // a dump.
    if (options.dump) {
        DumpJob(job, out);
        out.flush();
        return out ? kExitOk : kExitFailure;
    }

    AppConfig settings;
    LoadConfig(settings, toErr, options.config);
    // Unregistered unless --matrix gave one; FitPads replaces it.
    MachineMapping mapping = options.mapping;
    if (options.pads) {
        // Loaded only for a fit, in the units of the program's settings.
        const FitSettings fitSettings = LoadFitSettings(settings.metric, toErr, options.config);
        if (!FitPads(options, job, settings, fitSettings, err, mapping))
            return kExitFailure;
    }
    // Tools in the job that --tools does not list; listed numbers the job lacks change nothing,
    // and without --tools nothing is excluded.
    std::set<int> excluded;
    if (options.tools) {
        for (const auto& [number, tool] : job.tools()) {
            if (!options.tools->count(number))
                excluded.insert(number);
        }
    }
    if (options.order)
        settings.order = *options.order;
    // The controller settings are read only when --dialect is not given.
    const GCodeDialect dialect =
        options.dialect ? *options.dialect
                        : DialectOfBackend(LoadControllerSettings(toErr, options.config).backend);
    ProgramBuild build =
        BuildGCodeProgram(job, settings, options.drill, options.route, options.input, mapping,
                          TravelOfDialect(dialect), excluded, dialect);
    if (build.refusal) {
        err << "holvane-gcode: no program written: " << build.refusal->reason << '\n';
        return kExitFailure;
    }
    // On err so the estimate never mixes with a program written to standard output.
    if (options.estimate)
        err << DescribeProgram(build.motion, settings) << '\n';
    return WriteProgram(std::move(build.text), dialect, options.output, out, err) ? kExitOk
                                                                                  : kExitFailure;
}

}  // namespace holvane
