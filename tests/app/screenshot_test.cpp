#include <QDir>
#include <filesystem>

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
        const QString path = QString(HOLVANE_SCREENSHOT_DIR) + "/" + name + ".png";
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
    for (const int pad : {0, 60, 200}) {
        dialog->clientArea()->repaint();
        const ScreenPoint p = dialog->job()->coords()[pad]->screenPt;
        hover(p.x, p.y);
        click(p.x, p.y);
        controller->readouts[800] += 10 * pad;
        dialog->OnLocate();
    }
    EXPECT_EQ(dialog->registration().locatedPoints().size(), 3u);
    save("window-located");
}

}  // namespace
}  // namespace holvane
