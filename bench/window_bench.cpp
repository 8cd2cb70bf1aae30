// Times the window on a 100,000-hit board (or as many as the first argument says), on Qt's
// offscreen platform: opening the file with its first paint, a hover (the pick and the repaint
// of the squares that change), and a full repaint. Prints one line per figure.

#include <QApplication>
#include <QMouseEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/holvane_dlg.h"
#include "bench/bench_files.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class SilentPrompts : public holvane::Prompts {
public:
    void message(QWidget*, const std::string&) override {}
    void error(QWidget*, const std::string&) override {}
    bool askYesNo(QWidget*, const std::string&, const std::string&) override { return false; }
    std::optional<std::string> chooseDrillFile(QWidget*) override { return std::nullopt; }
    std::optional<std::string> chooseProgramFile(QWidget*) override { return std::nullopt; }
};

void Move(QWidget* widget, int x, int y) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), widget->mapToGlobal(QPointF(x, y)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const int hits = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const auto folder = std::filesystem::temp_directory_path() / "holvane-window-bench";
    std::filesystem::create_directories(folder);
    const std::string board = (folder / "board.drl").string();
    std::ofstream(board, std::ios::binary) << holvane::bench::MakeDrillText(hits);

    SilentPrompts prompts;
    holvane::DialogServices services;
    services.prompts = &prompts;
    services.configPath = (folder / "Config.xml").string();
    // Opening is timed whole: the reading runs at once, not on the session's thread.
    services.backgroundWork = false;
    holvane::CHolvaneDlg dialog(std::move(services));
    dialog.resize(1100, 1000);
    dialog.show();
    QApplication::processEvents();
    QWidget* client = dialog.clientArea();

    auto start = Clock::now();
    dialog.openDrillFile(board);
    client->repaint();
    const double open = Milliseconds(Clock::now() - start);

    // Hover across pads: each move picks and repaints the squares that change.
    const int moves = 200;
    double hoverTotal = 0;
    double hoverWorst = 0;
    for (int i = 0; i < moves; ++i) {
        const holvane::ScreenPoint p = dialog.job()->coords()[i * 97 % hits]->screenPt;
        start = Clock::now();
        Move(client, p.x, p.y);
        QApplication::processEvents();
        const double took = Milliseconds(Clock::now() - start);
        hoverTotal += took;
        hoverWorst = std::max(hoverWorst, took);
    }

    double repaintBest = 1e9;
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        client->repaint();
        repaintBest = std::min(repaintBest, Milliseconds(Clock::now() - start));
    }
    std::printf("window_open_and_first_paint_ms %.1f\n", open);
    std::printf("window_hover_mean_ms %.3f\n", hoverTotal / moves);
    std::printf("window_hover_worst_ms %.3f\n", hoverWorst);
    std::printf("window_full_repaint_ms %.1f\n", repaintBest);
    std::filesystem::remove_all(folder);
    return 0;
}
