#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "job/nc_drill_reader.h"
#include "job/nc_job.h"

namespace {

// A metric leading-zeros file with eight tools and the given number of hits.
std::string MakeDrillText(int hits) {
    std::string text = "M48\nMETRIC,LZ\n";
    for (int tool = 1; tool <= 8; ++tool) {
        text += 'T';
        text += std::to_string(tool);
        text += "C0.8\n";
    }
    text += "%\n";
    unsigned seed = 12345;
    for (int i = 0; i < hits; ++i) {
        if (i % (hits / 8 + 1) == 0) {
            text += 'T';
            text += std::to_string(i / (hits / 8 + 1) + 1);
            text += '\n';
        }
        seed = seed * 1103515245u + 12345u;
        char line[32];
        std::snprintf(line, sizeof line, "X%06uY%06u\n", (seed >> 8) % 200000,
                      (seed >> 4) % 150000);
        text += line;
    }
    return text + "M30\n";
}

void BM_ReadDrillText(benchmark::State& state) {
    const std::string text = MakeDrillText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        holvane::NCJob job;
        holvane::NCDrillReader reader(nullptr);
        reader.readText(job, text);
        benchmark::DoNotOptimize(job.coords().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadDrillText)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
