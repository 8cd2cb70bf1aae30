#include "cli/converter.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <string_view>

#include "base/file_io.h"
#include "base/number_text.h"
#include "gcode/gcode_program.h"
#include "gcode/program_file.h"
#include "job/nc_drill_reader.h"
#include "job/nc_job.h"
#include "job/reading_summary.h"
#include "registration/affine.h"
#include "settings/app_config.h"
#include "settings/controller_settings.h"
#include "view/board_view.h"

namespace holvane {
namespace {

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
    "      --flip            mirror the board left to right, as the window's Flip\n"
    "      --rotate N        turn the board N quarter turns counter-clockwise, as Rotate\n"
    "      --dialect NAME    the controller's G-code: linuxcnc (also mach) or grbl\n"
    "                        (default: the backend of the settings' Controller element)\n"
    "      --dump            print every record of FILE and a summary line instead\n";

struct Options {
    bool dump = false;
    bool drill = true;
    bool route = true;
    bool flip = false;
    int quarterTurns = 0;
    std::string config = kConfigFileName;
    std::optional<std::string> output;
    MachineMapping mapping;               // --matrix counts as a solved registration
    std::optional<GCodeDialect> dialect;  // none: the Controller element's
    std::string input;
};

// Reads "a,b,c,d,e,f" (six finite numbers) into the first two rows of matrix.
bool ParseMatrix(std::string_view text, Matrix3& matrix) {
    double values[6];
    for (int i = 0; i < 6; ++i) {
        const std::size_t comma = text.find(',');
        const std::string_view field = text.substr(0, comma);
        const std::size_t used = ParseLeadingDecimal(field, values[i]);
        if (used == 0 || TrimBlanks(field.substr(used)).size() != 0 || !std::isfinite(values[i]))
            return false;
        if ((comma == std::string_view::npos) != (i == 5))
            return false;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    matrix = {{{values[0], values[1], values[2]}, {values[3], values[4], values[5]}, {0, 0, 1}}};
    return true;
}

// Parses args into options; on a bad argument writes the reason to err and returns false.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::ostream& err) {
    auto bad = [&err](const std::string& why) {
        err << "holvane-gcode: " << why << '\n' << kUsage;
        return false;
    };
    bool inputSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string text;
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
        } else if (arg == "--rotate") {
            double turns = 0.0;
            if (!value(text) || !ParseWholeDecimal(text, turns) || turns != std::trunc(turns) ||
                std::fabs(turns) > 1e6)
                return bad("option '--rotate' needs a whole number of quarter turns");
            options.quarterTurns = static_cast<int>(turns);
        } else if (arg == "--dialect") {
            if (!value(text) || !(options.dialect = ParseGCodeDialect(text)))
                return bad("option '--dialect' needs linuxcnc, mach or grbl");
        } else if (arg == "--matrix") {
            if (!value(text) || !ParseMatrix(text, options.mapping.matrix))
                return bad("option '--matrix' needs six finite numbers a,b,c,d,e,f");
            options.mapping.registered = true;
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
    if (!inputSeen)
        return bad("no drill file given");
    return true;
}

// Writes the program file's bytes to path, or to out without a path. A file (or a new name) is
// replaced only once the whole program is written beside it, so a full disk leaves an older
// program whole; a device or a pipe (/dev/null, a named pipe) is written in place.
bool WriteProgram(std::string program, GCodeDialect dialect, const std::optional<std::string>& path,
                  std::ostream& out, std::ostream& err) {
    ToProgramFileBytes(program, dialect);
    if (!path) {
        out.write(program.data(), static_cast<std::streamsize>(program.size()));
        out.flush();
        if (!out)
            err << "holvane-gcode: cannot write the program to standard output\n";
        return static_cast<bool>(out);
    }
    const PathKind kind = KindOfPath(*path);
    const std::string cause = kind == PathKind::Missing || kind == PathKind::File
                                  ? ReplaceFileAtomically(*path, program)
                                  : WriteWholeFile(*path, program);
    if (!cause.empty()) {
        err << "holvane-gcode: cannot write '" << *path << "': " << cause << '\n';
        return false;
    }
    return true;
}

}  // namespace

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
    const ReadingFacts facts = DescribeReading(job);
    text += "\tformat\t" + std::to_string(facts.integerDigits) + ":" +
            std::to_string(facts.decimalDigits);
    text += "\tzeros\t";
    text += facts.zeros == ReadingFacts::Zeros::Decimal   ? "decimal"
            : facts.zeros == ReadingFacts::Zeros::Leading ? "lz"
                                                          : "tz";
    text += facts.declared ? "\tdeclared" : "\tassumed";
    text += '\n';
    out << text;
}

int RunConverter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    if (!ParseOptions(args, options, err))
        return kExitFailure;
    const ReportSink toErr = [&err](std::string_view line) { err << line << '\n'; };

    NCJob job;
    NCDrillReader reader(toErr);
    if (!reader.readFile(job, options.input)) {
        err << "holvane-gcode: cannot open drill file '" << options.input << "'\n";
        return kExitFailure;
    }
    if (const auto warning = BoardSizeWarning(job))
        err << TrimBlanks(*warning) << '\n';
    if (options.flip || options.quarterTurns != 0)
        TransformRecords(job, 90.0 * options.quarterTurns, options.flip);
    if (options.dump) {
        DumpJob(job, out);
        out.flush();
        return out ? kExitOk : kExitFailure;
    }

    AppConfig settings;
    LoadConfig(settings, toErr, options.config);
    const GCodeDialect dialect =
        options.dialect ? *options.dialect
                        : DialectOfBackend(LoadControllerSettings(toErr, options.config).backend);
    ProgramBuild build = BuildGCodeProgram(job, settings, options.drill, options.route,
                                           options.input, options.mapping, dialect);
    if (build.refusal) {
        err << "holvane-gcode: no program written: " << build.refusal->reason << '\n';
        return kExitFailure;
    }
    return WriteProgram(std::move(build.text), dialect, options.output, out, err) ? kExitOk
                                                                                  : kExitFailure;
}

}  // namespace holvane
