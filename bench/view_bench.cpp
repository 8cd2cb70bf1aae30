/*
 * Times three board-view operations on a generated 100,000-hit board with the benchmark library:
 * computing every screen position, the hover pick at one point, and applying the board transform.
 * Each benchmark builds its own Board, which reads the generated drill text, fits the view into a
 * fixed drawing area and computes positions once before its timed loop starts.
 */
#include <benchmark/benchmark.h>

#include "bench/bench_files.h"
#include "job/nc_drill_reader.h"
#include "view/board_view.h"

namespace {

// A 100,000-hit board fitted into a 1000 x 700 drawing.
struct Board {
    holvane::NCJob job;
    holvane::BoardView view;
    explicit Board(int hits) {
        holvane::NCDrillReader(nullptr).readText(job, holvane::bench::MakeDrillText(hits));
        view.drawArea = {4, 120, 1004, 820};
        holvane::FitView(view, job);
        holvane::ComputeScreenPositions(view, job);
    }
};

void BM_ComputeScreenPositions(benchmark::State& state) {
    Board board(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        board.job.screenPositionsFit = {};  // as after a new fit: every position is computed
        holvane::ComputeScreenPositions(board.view, board.job);
    }
    // Items are iterations times hits, so the reported rate is board positions handled per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComputeScreenPositions)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_HoverPick(benchmark::State& state) {
    Board board(static_cast<int>(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        // Empty board mostly: the scan runs through every record.
        const int x = 10 + (step++ % 900);
        // x sweeps from 10 to 909 at y 500, one pixel further each pass, and starts over after 900
        // passes.
        benchmark::DoNotOptimize(holvane::HoverAt(board.view, &board.job, x, 500));
    }
}
BENCHMARK(BM_HoverPick)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_ApplyBoardTransform(benchmark::State& state) {
    Board board(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Each pass adds a quarter turn, so every call applies a rotation different from the last.
        board.view.rotation += 90.0;
        holvane::ApplyBoardTransform(board.view, board.job);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyBoardTransform)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
