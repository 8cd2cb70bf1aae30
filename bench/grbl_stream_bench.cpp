// Streaming throughput to grbl: lines acknowledged a second with character counting and with
// send-and-wait, for a 2,000-hole program checked by holvane-sim --grbl in check mode ($C).
// Prints its figures; holvane-sim's serial line runs at 115200 baud with grbl's parse time,
// then without either, to show what the host side alone costs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "controller/grbl_controller.h"
#include "controller/program_stream.h"
#include "gcode/gcode_program.h"
#include "gcode/program_file.h"
#include "job/nc_drill_reader.h"
#include "support/grbl_sim_process.h"

namespace {

using namespace holvane;
using Clock = std::chrono::steady_clock;

// Lines a second for one run, or 0 when it did not finish.
double StreamOnce(const std::string& path, GrblStreaming streaming,
                  const std::vector<std::string>& simOptions, std::size_t& lines) {
    // Each run starts its own simulator with the given options. An empty device name means it did
    // not come up, and the run counts as 0.
    test::GrblSimProcess sim(simOptions);
    if (sim.device().empty())
        return 0;
    GrblEndpoint endpoint;
    endpoint.serialPort = sim.device();
    const auto controller = MakeGrblController(endpoint, {}, streaming);
    ProgramStream* stream = controller->programStream();
    // Attach yields the document whose script object sends the lines; without it nothing can be
    // streamed.
    const auto document = controller->Attach();
    if (!document)
        return 0;
    const auto script = document->RequestScriptObject();
    // $C puts grbl into check mode, where lines are parsed but nothing moves. The wait below holds
    // until the stream reports the Check state, so timing begins only once that mode is on.
    script->RunGCodeLine("$C");
    // Polls a condition every millisecond for up to 300 seconds and returns its final value, so a
    // stalled run gives up instead of hanging.
    const auto wait = [&](auto done) {
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while (!done() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    if (!wait([&] { return stream->status().state == "Check"; }))
        return 0;
    // The clock starts just before the program is handed over, so starting the simulator and
    // switching modes are not counted.
    const auto start = Clock::now();
    script->HandOverProgramFile(path);
    // Any phase other than Running ends the wait, but only Finished counts as a completed run; any
    // other phase yields 0.
    if (!wait([&] { return stream->status().stream.phase != StreamPhase::Running; }))
        return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const StreamProgress done = stream->status().stream;
    if (done.phase != StreamPhase::Finished)
        return 0;
    // Each finished run overwrites lines. The rate is acknowledged lines over wall-clock seconds:
    // 2,000 lines in 4 s gives 500 lines/s.
    lines = done.total;
    return static_cast<double>(done.total) / seconds;
}

void Measure(const char* title, const std::string& path, const std::vector<std::string>& options) {
    std::printf("%s\n", title);
    for (const GrblStreaming streaming :
         {GrblStreaming::CharacterCounting, GrblStreaming::SendAndWait}) {
        std::vector<double> rates;
        std::size_t lines = 0;
        for (int run = 0; run < 3; ++run)
            rates.push_back(StreamOnce(path, streaming, options, lines));
        // Sorting three rates puts the median at rates[1]. A failed run's 0 sorts first, so it
        // moves the median only when two runs fail.
        std::sort(rates.begin(), rates.end());
        std::printf("  %-20s %6.0f lines/s (median of 3: %.0f, %.0f, %.0f; %zu lines)\n",
                    streaming == GrblStreaming::CharacterCounting ? "character counting:"
                                                                  : "send-and-wait:",
                    rates[1], rates[0], rates[1], rates[2], lines);
        // Flushing shows each figure while the slower runs still go.
        std::fflush(stdout);
    }
}

}  // namespace

int main() {
    NCJob job;
    NCDrillReader(nullptr).readText(job, bench::MakeDrillText(2000));
    AppConfig settings;
    settings.spindleSpeed = 10000;
    const ProgramBuild build =
        BuildGCodeProgram(job, settings, true, true, "bench.drl", MachineMapping{},
                          TravelMetric::Euclidean, {}, GCodeDialect::Grbl);
    // The program text goes to a file whose path the script hands over. An empty path means
    // writing failed, and error says why.
    const ProgramFile file = WriteProgramFile(build.text, GCodeDialect::Grbl);
    if (file.path.empty()) {
        std::fprintf(stderr, "grbl_stream_bench: %s\n", file.error.c_str());
        return 1;
    }
    std::printf("A 2,000-hole program streamed to holvane-sim --grbl in check mode\n");
    Measure("grbl's serial line at 115200 baud, 0.8 ms to parse a line:", file.path,
            {"--boot-seconds", "0.1", "--quiet"});
    Measure("no serial timing, no parse time (the host, the pseudo-terminal and the simulator):",
            file.path, {"--boot-seconds", "0.1", "--quiet", "--baud", "0", "--line-seconds", "0"});
    // The program file is removed once both measurements are done.
    std::filesystem::remove(file.path);
    return 0;
}
