/*
 * Times the parsing of synthetic drill text into an NCJob and measures the heap the parsed job
 * holds. glibc's mallinfo2 is read before and after each parse, and the difference is divided by
 * the hit count. Throughput is reported both in hits and in input bytes.
 */
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "bench/bench_files.h"
#include "job/nc_drill_reader.h"
#include "job/nc_job.h"

namespace {

void BM_ReadDrillText(benchmark::State& state) {
    const int hits = static_cast<int>(state.range(0));
    const std::string text = holvane::bench::MakeDrillText(hits);
    double bytesPerRecord = 0;
    for (auto _ : state) {
        const auto used = [] {
            const struct mallinfo2 info = mallinfo2();
            return info.uordblks + info.hblkhd;  // the heap, and blocks mapped on their own
        };
        const std::size_t before = used();
        holvane::NCJob job;
        holvane::NCDrillReader reader(nullptr);
        reader.readText(job, text);
        // The job is still alive here, so the difference is what it keeps, including any reader
        // allocations still held.
        bytesPerRecord = static_cast<double>(used() - before) / hits;
        benchmark::DoNotOptimize(job.coords().data());
    }
    state.SetItemsProcessed(state.iterations() * hits);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["bytes_per_record"] = bytesPerRecord;
}
BENCHMARK(BM_ReadDrillText)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);  // enough rounds that first-touch page faults do not dominate

}  // namespace
