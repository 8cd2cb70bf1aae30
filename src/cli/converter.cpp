#include "cli/converter.h"

#include <ostream>
#include <string_view>

#include "job/nc_drill_reader.h"
#include "job/nc_job.h"
#include "base/number_text.h"

namespace holvane {
namespace {

constexpr std::string_view kUsage =
    "usage: holvane-gcode --dump FILE\n"
    "  --dump   print every record of FILE and a summary line\n";

struct Options {
    bool dump = false;
    std::string input;
};

// Parses args into options; on a bad option writes the reason to err and returns false.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::ostream& err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--dump") {
            options.dump = true;
        } else if (arg == "--") {
            if (i + 2 != args.size() || !options.input.empty()) {
                err << "holvane-gcode: expected exactly one drill file\n" << kUsage;
                return false;
            }
            options.input = args[i + 1];
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err << "holvane-gcode: unknown option '" << arg << "'\n" << kUsage;
            return false;
        } else if (options.input.empty()) {
            options.input = arg;
        } else {
            err << "holvane-gcode: expected exactly one drill file\n" << kUsage;
            return false;
        }
    }
    if (options.input.empty()) {
        err << "holvane-gcode: no drill file given\n" << kUsage;
        return false;
    }
    if (!options.dump) {
        err << "holvane-gcode: nothing to do (use --dump)\n" << kUsage;
        return false;
    }
    return true;
}

}  // namespace

void DumpJob(const NCJob& job, std::ostream& out) {
    std::string text;
    for (const NCCoord* record : job.coords()) {
        const auto* route = dynamic_cast<const NCRoute*>(record);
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
    text += '\n';
    out << text;
}

int RunConverter(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    if (!ParseOptions(args, options, err))
        return kExitFailure;

    NCJob job;
    NCDrillReader reader([&err](std::string_view line) { err << line << '\n'; });
    if (!reader.readFile(job, options.input)) {
        err << "holvane-gcode: cannot open drill file '" << options.input << "'\n";
        return kExitFailure;
    }
    DumpJob(job, out);
    out.flush();
    return out ? kExitOk : kExitFailure;
}

}  // namespace holvane
