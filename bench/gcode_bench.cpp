/*
 * Times the building of a G-code program from a synthetic drill job. The job is parsed once before
 * the timing loop, each iteration then builds the whole program text, and the last program's size
 * is reported per hit.
 */
#include <benchmark/benchmark.h>

#include "bench/bench_files.h"
#include "gcode/gcode_program.h"
#include "job/nc_drill_reader.h"

namespace {

void BM_BuildGCodeProgram(benchmark::State& state) {
    const int hits = static_cast<int>(state.range(0));
    holvane::NCJob job;
    holvane::NCDrillReader(nullptr).readText(job, holvane::bench::MakeDrillText(hits));
    holvane::AppConfig settings;
    // The second benchmark argument switches canned drill cycles on (1) or off (0).
    settings.cannedDrill = state.range(1) != 0;
    std::size_t size = 0;
    for (auto _ : state) {
        const holvane::ProgramBuild build = holvane::BuildGCodeProgram(
            job, settings, true, true, "bench.drl", holvane::MachineMapping{});
        size = build.text.size();
        benchmark::DoNotOptimize(build.text.data());
    }
    state.SetItemsProcessed(state.iterations() * hits);
    state.counters["program_bytes_per_hit"] = static_cast<double>(size) / hits;
}
BENCHMARK(BM_BuildGCodeProgram)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
