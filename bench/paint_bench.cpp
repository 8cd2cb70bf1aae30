/*
 * Times a full repaint of a synthetic board into an offscreen ARGB image. The job is read and the
 * view fitted to its drawing area once. Each iteration then opens a QPainter on the image and
 * paints the whole board through the Qt paint surface.
 */
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "app/qt_paint_surface.h"
#include "bench/bench_files.h"
#include "job/nc_drill_reader.h"
#include "view/board_painter.h"

namespace {

// A full repaint of a 100,000-hit board into an offscreen image of a large window's drawing.
void BM_FullRepaint(benchmark::State& state) {
    holvane::NCJob job;
    holvane::NCDrillReader(nullptr).readText(
        job, holvane::bench::MakeDrillText(static_cast<int>(state.range(0))));
    holvane::BoardView view;
    view.drawArea = {4, 4, 1004, 704};
    holvane::FitView(view, job);
    QImage image(1008, 708, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        holvane::QtPaintSurface surface(painter);
        holvane::PaintBoard(surface, view, &job, holvane::BoardScene(), {});
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FullRepaint)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
