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
}

}  // namespace
}  // namespace holvane
