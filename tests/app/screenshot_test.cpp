#include <QDir>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>

#include "app/drill_setup_dlg.h"
#include "dialog_fixture.h"

namespace holvane {
namespace {

// Writes pictures of the window into the build folder, for a person to look at: after start,
// with a real board loaded, with a pad hovered and one selected, and after Rotate.
class Screenshots : public test::DialogTest {
protected:
    void save(const char* name) {
        QApplication::processEvents();
        QDir().mkpath(HOLVANE_SCREENSHOT_DIR);
        // A run at another scale names its pictures apart ("-2x").
        const QString path = QString(HOLVANE_SCREENSHOT_DIR) + "/" + name +
                             qEnvironmentVariable("HOLVANE_SCREENSHOT_SUFFIX") + ".png";
        EXPECT_TRUE(dialog->grab().save(path)) << path.toStdString();
    }
};

TEST_F(Screenshots, OfTheWindow) {
    dialog->resize(720, 760);
    save("window-start");
    open(std::string(HOLVANE_TEST_DATA_DIR) + "/lasmo_ThruHolePlated.ncd");
    ASSERT_NE(dialog->job(), nullptr);
    save("window-board");
    dialog->clientArea()->repaint();
    const ScreenPoint hovered = dialog->job()->coords()[10]->screenPt;
    const ScreenPoint selected = dialog->job()->coords()[40]->screenPt;
    hover(selected.x, selected.y);
    click(selected.x, selected.y);
    hover(hovered.x, hovered.y);
    save("window-picked");
    QTest::mouseClick(button(IDC_ROTATE), Qt::LeftButton);
    save("window-rotated");

    // Online, with three pads located against the machine and outlined.
    controller->running = true;
    controller->readouts = {{1, 0}, {800, 121.5}, {801, 43.25}, {802, 5}};
    dialog->onStatusTimer();
    settle();
    for (const int pad : {0, 60, 200}) {
        dialog->clientArea()->repaint();
        const NCCoord& record = *dialog->job()->coords()[pad];
        hover(record.screenPt.x, record.screenPt.y);
        click(record.screenPt.x, record.screenPt.y);
        // The board lies turned a quarter on the machine, 100 mm along X and 50 mm along Y.
        controller->readouts[800] = 100 - record.y;
        controller->readouts[801] = 50 + record.x;
        dialog->OnLocate();
        settle();
    }
    EXPECT_EQ(dialog->registration().locatedPoints().size(), 3u);
    save("window-located");

    // The setup dialog, with what the main window has no box for.
    QTimer::singleShot(0, [] {
        auto* setup = qobject_cast<CDrillSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(setup, nullptr);
        QApplication::processEvents();
        QDir().mkpath(HOLVANE_SCREENSHOT_DIR);
        EXPECT_TRUE(setup->grab().save(QString(HOLVANE_SCREENSHOT_DIR) + "/window-setup" +
                                       qEnvironmentVariable("HOLVANE_SCREENSHOT_SUFFIX") + ".png"));
        setup->reject();
    });
    dialog->OnPreferences();
}

// A millimetre board and an inch board (the corpus's KiCad inch file where it is here), each
// with a pad hovered, one selected and two located, the inch board with an inch program.
TEST_F(Screenshots, OfAnInchAndAMillimetreBoard) {
    dialog->resize(720, 760);
    controller->running = true;
    const std::string inchBoard =
        std::string(HOLVANE_CORPUS_DIR) + "/kicad/ESP32-PoE_Rev_B-PTH.drl";
    struct Board {
        std::string path;
        const char* name;
    };
    const Board boards[] = {{std::string(HOLVANE_SOURCE_DIR) + "/samples/demo-board.drl", "mm"},
                            {inchBoard, "inch"}};
    for (const Board& board : boards) {
        if (!std::filesystem::exists(board.path))
            continue;
        open(board.path);
        ASSERT_NE(dialog->job(), nullptr);
        const std::size_t count = dialog->job()->coords().size();
        auto pick = [&](std::size_t index) {
            dialog->clientArea()->repaint();
            const ScreenPoint p = dialog->job()->coords()[index]->screenPt;
            hover(p.x, p.y);
            click(p.x, p.y);
        };
        // The inch board on a machine that reads inches, the other in millimetres: the program
        // takes the machine's units before any pad is located.
        const bool inch = std::string(board.name) == "inch";
        if (inch)
            QTest::mouseClick(dialog->control(IDC_INCH), Qt::LeftButton);
        for (const std::size_t pad : {std::size_t{0}, count / 3}) {
            pick(pad);
            // The machine's origin lies 20 mm off the drawing's along each axis.
            const NCCoord& record = *dialog->job()->coords()[pad];
            const double offset = inch ? 20 / 25.4 : 20;
            controller->readouts[800] = offset + record.x;
            controller->readouts[801] = offset + record.y;
            dialog->OnLocate();
            settle();
        }
        pick(count / 2);
        const ScreenPoint hovered = dialog->job()->coords()[count / 4]->screenPt;
        hover(hovered.x, hovered.y);
        EXPECT_EQ(dialog->registration().locatedPoints().size(), 2u);
        save((std::string("window-board-") + board.name).c_str());
    }

    // Zoomed in on the middle of the board, with one tool highlighted in the tool list.
    dialog->toolList()->setCurrentItem(dialog->toolList()->topLevelItem(1));
    const QPoint middle = dialog->clientArea()->rect().center();
    QWheelEvent wheel(middle, dialog->clientArea()->mapToGlobal(middle), QPoint(), QPoint(0, 720),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(dialog->clientArea(), &wheel);
    save("window-zoomed");
}

}  // namespace
}  // namespace holvane
