#include <gmock/gmock.h>

#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <filesystem>

#include "app/number_format_dialog.h"
#include "dialog_fixture.h"
#include "support/temporary_dir.h"

// What an operator does with the board and the files beyond the commands: zoom, pan and fit,
// the tool list, recent files, Reload and Save As.

namespace holvane {
namespace {

using ::testing::ElementsAre;

class Operator : public test::DialogTest {
protected:
    std::string board = std::string(HOLVANE_SOURCE_DIR) + "/samples/demo-board.drl";

    void SetUp() override {
        DialogTest::SetUp();
        open(board);
        dialog->clientArea()->repaint();
    }
    ScreenPoint at(int index) {
        dialog->clientArea()->repaint();
        return dialog->job()->coords()[index]->screenPt;
    }
    void wheel(QPoint where, int notches) {
        QWheelEvent event(where, dialog->clientArea()->mapToGlobal(where), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(dialog->clientArea(), &event);
    }
};

TEST_F(Operator, ZoomKeepsThePointUnderThePointerAndPanAndFitMoveTheDrawing) {
    const BoardView fitted = dialog->view();
    const ScreenPoint pad = at(5);
    const QPoint pointer(pad.x + 7, pad.y - 4);
    wheel(pointer, 3);
    EXPECT_NEAR(dialog->view().viewScale, fitted.viewScale * 1.953125, 1e-9);
    // The pad moved away from the pointer by the zoom, and the pointer's point stayed.
    const ScreenPoint zoomed = at(5);
    EXPECT_NEAR(zoomed.x, pointer.x() - 7 * 1.953125, 1.5);
    EXPECT_NEAR(zoomed.y, pointer.y() + 4 * 1.953125, 1.5);
    // Picking follows the zoom.
    hover(zoomed.x, zoomed.y);
    EXPECT_EQ(dialog->view().hoveredCoord, dialog->job()->coords()[5]);

    // Dragging with the right button pans.
    QTest::mousePress(dialog->clientArea(), Qt::RightButton, Qt::NoModifier,
                      QPoint(zoomed.x, zoomed.y));
    QTest::mouseMove(dialog->clientArea(), QPoint(zoomed.x + 30, zoomed.y + 20));
    QTest::mouseRelease(dialog->clientArea(), Qt::RightButton, Qt::NoModifier,
                        QPoint(zoomed.x + 30, zoomed.y + 20));
    EXPECT_EQ(at(5).x, zoomed.x + 30);
    EXPECT_EQ(at(5).y, zoomed.y + 20);

    QTest::keyClick(dialog.get(), Qt::Key_F);  // Fit: the whole board again
    EXPECT_EQ(dialog->view().viewScale, fitted.viewScale);
    EXPECT_EQ(at(5).x, pad.x);
}

TEST_F(Operator, TheToolListCountsHighlightsAndLeavesToolsOut) {
    QTreeWidget* list = dialog->toolList();
    ASSERT_EQ(list->topLevelItemCount(), 4);
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << item->text(0) + " " + item->text(1) + " " + item->text(2) + " " + item->text(3);
    }
    EXPECT_EQ(rows, QStringList({"T1 0.800 mm 11 0", "T2 1.000 mm 6 0", "T3 3.200 mm 4 0",
                                 "T4 2.000 mm 0 5"}));
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(dialog->view().hoveredCoord, nullptr);

    // Unticking T3 leaves its holes and its tool change out of the program.
    auto program = [&] {
        prompts.programFiles.push_back((scratch.path() / "out.ngc").string());
        for (QAction* action : dialog->menuBar()->actions()[0]->menu()->actions())
            if (action->text() == "&Save G-code As...")
                action->trigger();
        return test::ReadFileBytes(scratch.path() / "out.ngc");
    };
    EXPECT_NE(program().find("T3 M6"), std::string::npos);
    list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    const std::string without = program();
    EXPECT_EQ(without.find("T3 M6"), std::string::npos);
    EXPECT_EQ(without.find("X56.000 Y36.000"), std::string::npos);

    // Diameters follow the program's units.
    QTest::mouseClick(dialog->control(IDC_INCH), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "0.0315 in");
    EXPECT_EQ(list->topLevelItem(2)->checkState(0), Qt::Unchecked);
}

TEST_F(Operator, TheTitleNamesTheFileAndRecentFilesSurviveARestart) {
    EXPECT_EQ(dialog->windowTitle(), "demo-board.drl - Holvane Drilling");
    const std::string second = scratch.write("second.drl", "M48\nMETRIC\n%\nX1.Y1.\nM30\n");
    open(second);
    dialog->close();
    start();
    QMenu* recent = nullptr;
    for (QAction* action : dialog->menuBar()->actions()[0]->menu()->actions())
        if (action->menu())
            recent = action->menu();
    ASSERT_NE(recent, nullptr);
    QStringList names;
    for (QAction* action : recent->actions())
        names << action->text();
    EXPECT_EQ(names, QStringList({QString::fromStdString(second), QString::fromStdString(board)}));
    recent->actions()[1]->trigger();
    EXPECT_EQ(dialog->drillFilePath(), board);
}

TEST_F(Operator, SaveAsWritesTheBytesGenerateHandsOver) {
    const std::string tmp = (scratch.path() / "tmp").string();
    std::filesystem::create_directories(tmp);
    test::TemporaryDirectoryOverride override(tmp);
    dialog->OnGenerate();
    settle();
    const auto generated = *std::filesystem::directory_iterator(tmp);
    prompts.programFiles.push_back((scratch.path() / "saved.ngc").string());
    for (QAction* action : dialog->menuBar()->actions()[0]->menu()->actions())
        if (action->text() == "&Save G-code As...")
            action->trigger();
    EXPECT_EQ(test::ReadFileBytes(scratch.path() / "saved.ngc"),
              test::ReadFileBytes(generated.path()));
    EXPECT_THAT(logLines().back(), ::testing::EndsWith("saved.ngc'"));
}

}  // namespace
}  // namespace holvane

namespace holvane {
namespace {

// File > Number format... reads the open file again in the chosen format.
TEST_F(Operator, NumberFormatReadsTheFileAgainInTheChosenFormat) {
    const std::string bare = scratch.write("bare.drl", "T1C0.8\nX012345Y010000\nM30\n");
    open(bare);
    QAction* chooser = nullptr;
    for (QAction* action : dialog->menuBar()->actions()[0]->menu()->actions())
        if (action->text() == "&Number format...")
            chooser = action;
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isEnabled());
    QTimer::singleShot(0, [] {
        auto* format = qobject_cast<NumberFormatDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(format, nullptr);
        format->setFormat(ParseFormatChoice("mm:3:3:lz").choice);
        format->okButton()->click();
    });
    chooser->trigger();
    EXPECT_EQ(logLines().back(), "    metric, format 3:3, leading zeros (override)");
    EXPECT_DOUBLE_EQ(dialog->job()->coords()[0]->x, 12.345);
}

}  // namespace
}  // namespace holvane

namespace holvane {
namespace {

// Reading and building run off the window's thread: the window goes on, shows what runs with
// Cancel, refuses what needs the job meanwhile, and Cancel drops what the work made.
class BackgroundWork : public test::DialogTest {
protected:
    void SetUp() override {
        backgroundWork = true;
        progressDelay = std::chrono::milliseconds(0);
        DialogTest::SetUp();
    }
    QWidget* statusWidget(const char* type) const {
        for (QWidget* widget : dialog->statusBar()->findChildren<QWidget*>())
            if (widget->inherits(type) && widget->isVisible())
                return widget;
        return nullptr;
    }
    void waitIdle() {
        QDeadlineTimer deadline(60000);
        while (dialog->session().busy() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(dialog->session().busy());
    }
};

TEST_F(BackgroundWork, OpensAndGeneratesOffTheWindowsThreadAndCancelDropsTheResult) {
    const std::string board = std::string(HOLVANE_SOURCE_DIR) + "/samples/demo-board.drl";
    open(board);
    // The command returned at once: the work runs, its progress and Cancel show.
    EXPECT_TRUE(dialog->session().busy());
    ASSERT_NE(statusWidget("QProgressBar"), nullptr);
    // A second Open waits for the first, without asking for a file.
    open(board);
    waitIdle();
    EXPECT_EQ(prompts.files.size(), 1u);
    prompts.files.clear();
    EXPECT_EQ(statusWidget("QProgressBar"), nullptr);
    ASSERT_NE(dialog->job(), nullptr);
    EXPECT_THAT(logLines(), ::testing::Contains("Open: wait until reading '" + board +
                                                "' is done, or cancel it"));

    // Cancel: the file read meanwhile is not used; the board stays.
    const NCJob* const before = dialog->job();
    open(scratch.write("other.drl", "M48\nMETRIC\n%\nX1.Y1.\nM30\n"));
    auto* cancel = qobject_cast<QPushButton*>(statusWidget("QPushButton"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    waitIdle();
    EXPECT_EQ(dialog->job(), before);
    EXPECT_THAT(logLines().back(), ::testing::StartsWith("Cancelled reading '"));

    // Generate builds and writes the program on the work thread, then hands it over.
    const std::string tmp = (scratch.path() / "tmp").string();
    std::filesystem::create_directories(tmp);
    const test::TemporaryDirectoryOverride tmpOverride(tmp);
    controller->running = true;
    QTest::mouseClick(button(IDC_GENERATE), Qt::LeftButton);
    EXPECT_TRUE(dialog->session().busy());
    waitIdle();
    settle();
    EXPECT_THAT(logLines(), ::testing::Contains(::testing::StartsWith("Program: 21 holes")));
    EXPECT_THAT(logLines().back(), ::testing::EndsWith("handed to the controller"));
}

}  // namespace
}  // namespace holvane
