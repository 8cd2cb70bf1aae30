/*
 * Tests the main drilling window by driving the real dialog with keys, clicks, hovers, drops and
 * direct handler calls, then checking its controls, log lines, view state and the settings file at
 * configPath. The fixture's prompts record every message and question and supply queued answers,
 * so refusals and failed saves show up as recorded text and never block. A board is loaded with
 * open(); after a paint, each record of the job holds the screen position and square used for
 * picking. Two tests use no fixture window: one for the setup dialog on its own and one for how
 * the app routes log lines.
 */
#include <gmock/gmock.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "app/drill_setup_dlg.h"
#include "app/holvane_app.h"
#include "dialog_fixture.h"
#include "settings/app_config.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;

// 2 tools, 5 hits and 3 route points over 0..100 by 0..50 mm.
constexpr const char* kBoard =
    "M48\nMETRIC\nT1C0.8\nT2C2.0\n%\nT1\nX0.Y0.\nX100.Y0.\nX100.Y50.\nX0.Y50.\nX50.Y25.\n"
    "T2\nG00X10.Y10.\nM15\nG01X90.Y10.\nX90.Y40.\nM16\nG05\nM30\n";

// Each test gets its own fixture, so the member initializer writes kBoard into the scratch
// directory before every test body and the path in board is always fresh.
class MainWindow : public test::DialogTest {
protected:
    std::string board = scratch.write("board.drl", kBoard);
    std::string configFile() const { return test::ReadFileBytes(configPath); }
    // The pixel position of a record of the current job, as last drawn.
    QPoint pixelOf(int index) const {
        // repaint() paints at once, so the screen position read next belongs to the current zoom,
        // flip and rotation and not to an earlier drawing.
        dialog->clientArea()->repaint();
        const ScreenPoint p = dialog->job()->coords()[index]->screenPt;
        return QPoint(p.x, p.y);
    }
};

// Without a Config.xml the window logs exactly one line and fills every box from the defaults; the
// readouts show millimetres because metric is the default unit.
TEST_F(MainWindow, StartsWithTheTemplateTheDefaultsAndTheConfigReport) {
    EXPECT_EQ(dialog->windowTitle(), "Holvane Drilling");
    EXPECT_THAT(logLines(), ElementsAre("No Config.xml yet: using the default settings"));
    EXPECT_EQ(edit(IDC_CLEARANCE)->text(), "10");
    EXPECT_EQ(edit(IDC_DRILL_DEPTH)->text(), "-2.6");
    EXPECT_EQ(edit(IDC_ROUTE_STEP)->text(), "0");
    EXPECT_EQ(edit(IDC_PLUNGE_SPEED)->text(), "120");
    EXPECT_EQ(edit(IDC_ROUTE_SPEED)->text(), "450");
    EXPECT_EQ(edit(IDC_CANNED_CODE)->text(), "G81");
    EXPECT_TRUE(static_cast<QRadioButton*>(dialog->control(IDC_MM))->isChecked());
    EXPECT_TRUE(static_cast<QCheckBox*>(dialog->control(IDC_DRILL))->isChecked());
    EXPECT_TRUE(static_cast<QCheckBox*>(dialog->control(IDC_ROUTE))->isChecked());
    for (const int id : {IDC_X_READOUT, IDC_Y_READOUT, IDC_Z_READOUT}) {
        EXPECT_EQ(static_cast<QLabel*>(dialog->control(id))->text(), "000.000 mm");
    }
    // The system's own controller when the settings name none.
#ifdef _WIN32
    const QString ownController = "Mach";
#else
    const QString ownController = "LinuxCNC";
#endif
    EXPECT_EQ(dialog->controllerTitle(), ownController);
    // Neither Generate nor Goto is a default button, so Return does not press them;
    // EscAndReturnDoNothing relies on this.
    EXPECT_FALSE(button(IDC_GENERATE)->isDefault());
    EXPECT_FALSE(button(IDC_GOTO)->autoDefault());

    const QList<QAction*> menu = dialog->menuBar()->actions();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[0]->text(), "&File");
    EXPECT_EQ(menu[1]->text(), "&View");
    EXPECT_EQ(menu[2]->text(), "&Help");
    // Separators are listed as "-" so the expected list below also pins where they fall among the
    // File menu's items.
    QStringList items;
    for (QAction* item : menu[0]->menu()->actions())
        items << (item->isSeparator() ? "-" : item->text());
    EXPECT_EQ(items, QStringList({"&Open", "Open &Recent", "Re&load", "&Save G-code As...",
                                  "&Number format...", "-", "P&references...", "-", "E&xit"}));
    // Every control says what it does.
    for (const int id :
         {IDC_CLEARANCE,   IDC_DRILL_DEPTH,  IDC_ROUTE_STEPPING, IDC_ROUTE_STEP, IDC_PLUNGE_SPEED,
          IDC_ROUTE_SPEED, IDC_CANNED_DRILL, IDC_CANNED_CODE,    IDC_DRILL,      IDC_ROUTE,
          IDC_MM,          IDC_INCH,         IDC_FLIP,           IDC_ROTATE,     IDC_LOCATE,
          IDC_DELETE,      IDC_GOTO,         IDC_GENERATE,       IDC_LOG,        IDC_LAMP,
          IDC_X_READOUT})
        EXPECT_FALSE(dialog->control(id)->toolTip().isEmpty()) << id;

    // The layout keeps the status bar at the bottom and the log 4 pixels above it.
    QWidget* client = dialog->clientArea();
    QWidget* log = dialog->control(IDC_LOG);
    // QRect::bottom() is top + height - 1, hence the -1 here and the +1 below: a log whose last
    // pixel row is 500 leaves rows 501 to 504 free, and the status bar starts at 505.
    EXPECT_EQ(dialog->statusBar()->geometry().bottom(), client->height() - 1);
    EXPECT_EQ(log->geometry().bottom() + 1 + 4, dialog->statusBar()->geometry().top());
    EXPECT_EQ(log->geometry().left(), 4);
    EXPECT_EQ(dialog->view().drawArea.bottom, log->geometry().top() - 4);
    // The smallest window still shows every control and fits a 1366 x 768 screen at twice
    // the scale, with room for a title bar of 30 pixels.
    dialog->resize(100, 100);
    // A resize below the minimum is clamped, so asking for 100 x 100 leaves the window at its
    // minimum size.
    EXPECT_EQ(dialog->size(), dialog->minimumSize());
    const QSize smallest = dialog->frameGeometry().size();
    // frameGeometry includes the window frame; doubling it models a 200% display, so a frame 680
    // pixels wide needs 1360 of the 1366 pixels.
    EXPECT_LE(smallest.width() * 2, 1366);
    EXPECT_LE((smallest.height() + 30) * 2, 768);
    for (const int id : {IDC_GENERATE, IDC_Z_READOUT, IDC_LOG}) {
        const QRect r = dialog->control(id)->geometry();
        EXPECT_LE(r.right(), client->width()) << id;
        EXPECT_LE(r.bottom(), client->height()) << id;
    }
    // At the smallest size the drawing area must still be at least 40 pixels tall.
    EXPECT_GE(dialog->view().drawArea.bottom - dialog->view().drawArea.top, 40);
    const int logHeight = log->height();
    dialog->resize(900, 800);
    // processEvents lets any posted resize and layout events run before the log is measured again;
    // only its height is required to stay the same.
    QApplication::processEvents();
    EXPECT_EQ(log->height(), logHeight);
    // The tool list takes the right end of the log's strip.
    EXPECT_EQ(dialog->toolList()->geometry().right(), client->width() - 5);
    // Same off-by-one convention as above: right() is the last pixel column, so the tool list
    // begins 4 free columns after the log.
    EXPECT_EQ(log->geometry().right() + 1 + 4, dialog->toolList()->geometry().left());
    EXPECT_EQ(dialog->view().drawArea.right, client->width() - 4);
}

TEST_F(MainWindow, EnablesControlsByJobAndCheckBoxes) {
    // With no job, the four board commands are off while Delete and Generate stay on.
    for (const int id : {IDC_LOCATE, IDC_GOTO, IDC_FLIP, IDC_ROTATE})
        EXPECT_FALSE(dialog->control(id)->isEnabled()) << id;
    for (const int id : {IDC_DELETE, IDC_GENERATE})
        EXPECT_TRUE(dialog->control(id)->isEnabled());
    EXPECT_FALSE(dialog->control(IDC_ROUTE_STEP)->isEnabled());
    EXPECT_FALSE(dialog->control(IDC_CANNED_CODE)->isEnabled());

    // Each click toggles its check box, and the box it governs follows: the step box and the
    // canned-cycle word are editable only while their check box is ticked.
    QTest::mouseClick(dialog->control(IDC_ROUTE_STEPPING), Qt::LeftButton);
    EXPECT_TRUE(dialog->control(IDC_ROUTE_STEP)->isEnabled());
    QTest::mouseClick(dialog->control(IDC_ROUTE_STEPPING), Qt::LeftButton);
    EXPECT_FALSE(dialog->control(IDC_ROUTE_STEP)->isEnabled());
    QTest::mouseClick(dialog->control(IDC_CANNED_DRILL), Qt::LeftButton);
    EXPECT_TRUE(static_cast<QCheckBox*>(dialog->control(IDC_CANNED_DRILL))->isChecked());
    EXPECT_TRUE(dialog->control(IDC_CANNED_CODE)->isEnabled());  // the cycle word is editable
    QTest::mouseClick(dialog->control(IDC_CANNED_DRILL), Qt::LeftButton);
    EXPECT_FALSE(dialog->control(IDC_CANNED_CODE)->isEnabled());

    // Loading a board is what turns on Locate, Goto, Flip and Rotate.
    open(board);
    for (const int id : {IDC_LOCATE, IDC_GOTO, IDC_FLIP, IDC_ROTATE})
        EXPECT_TRUE(dialog->control(id)->isEnabled()) << id;
}

TEST_F(MainWindow, CtrlOOpensAFileAndLogsItsCounts) {
    open(board);
    ASSERT_NE(dialog->job(), nullptr);
    const auto lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    // The load report ends in three lines: the path, the counts from kBoard, and the units with
    // the number format and where it came from.
    EXPECT_EQ(lines[lines.size() - 3], "Loaded NC File '" + board + "'");
    EXPECT_EQ(lines[lines.size() - 2], "    2 tools, 5 holes, 3 routes");
    EXPECT_EQ(lines.back(), "    metric, format 4:2, decimal (declared)");
    EXPECT_EQ(dialog->drillFilePath(), board);
    // A fresh load starts with no transform from board to machine, as nothing has been located
    // yet.
    EXPECT_TRUE(IsIdentity(dialog->boardToMachine()));

    // A cancelled file dialog changes nothing; a file that cannot be read is reported and
    // the job that was loaded stays, with its path and drawing.
    const NCJob* before = dialog->job();
    // Ctrl+O gets no file back from the prompts, which stands for a cancelled file dialog.
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialog->job(), before);
    // A path that does not exist and a path that is a directory both count as unreadable; each
    // logs a line that starts with the path and leaves the job, its path and its drawing as they
    // were.
    for (const auto& unreadable : {scratch.path() / "missing.drl", scratch.path()}) {
        open(unreadable.string());
        EXPECT_THAT(logLines().back(), ::testing::StartsWith("Cannot open drill file '" +
                                                             unreadable.string() + "': "));
        EXPECT_EQ(dialog->job(), before);
        EXPECT_EQ(dialog->drillFilePath(), board);
    }
    // The hover proves the kept drawing still maps pixels to the records that were loaded.
    const QPoint first = pixelOf(0);
    hover(first.x(), first.y());
    EXPECT_EQ(dialog->view().hoveredCoord, dialog->job()->coords()[0]);
}

TEST_F(MainWindow, ReportsBadDrillLinesInTheLog) {
    open(scratch.write("bad.drl", "M48\nT1F200\n%\nT7\nX1Y1\n"));
    auto lines = logLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end()),
                ElementsAre("Line 1: Failed to parse line '1F200'",
                            "Line 3: Unknown tool '7'; the holes after it have no tool",
                            ::testing::StartsWith("Loaded NC File"),
                            "    0 tools, 1 holes, 0 routes", ::testing::StartsWith("    inch")));
    // A file with nothing to drill is said so, and not taken as the job.
    const std::string empty = scratch.write("empty.drl", "M48\nMETRIC\n%\nM30\n");
    // A file with no hits and no routes logs its own line and is not taken: the drill path stays
    // as it was.
    open(empty);
    EXPECT_EQ(logLines().back(), "No drill hits or routes found in '" + empty + "'");
    EXPECT_NE(dialog->drillFilePath(), empty);
}

TEST_F(MainWindow, ExitWithABadNumberKeepsTheWindowAndSavesNothing) {
    edit(IDC_CLEARANCE)->setText("abc");
    // OnExit checks the boxes first; a bad one shows "Enter a number.", puts the focus back on
    // that box and stops both the exit and the save.
    dialog->OnExit();
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_THAT(prompts.messages, ElementsAre("Enter a number."));
    EXPECT_EQ(QApplication::focusWidget(), edit(IDC_CLEARANCE));
    EXPECT_FALSE(std::filesystem::exists(configPath));

    dialog->close();  // the close box: closes all the same, without saving
    EXPECT_FALSE(dialog->isVisible());
    // The close box still checks the boxes, so a second message is recorded, yet the window closes
    // and nothing is written.
    EXPECT_EQ(prompts.messages.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(configPath));
}

TEST_F(MainWindow, ANumberBoxHoldsOneNumberAndNothingElse) {
    struct Case {
        const char* text;
        bool accepted;
        double value;
    };
    // Accepted: surrounding spaces are trimmed, a single comma stands for the decimal point (" 0,5
    // " gives 0.5) and 1e1 gives 10. Refused: trailing units, two points, an empty box, more than
    // one comma, a comma mixed with a point, a value that overflows a double (1e999) and a sign
    // set apart from its digits.
    const Case cases[] = {
        {"0.5", true, 0.5},  {"-2.6", true, -2.6}, {"1e1", true, 10}, {" 0,5 ", true, 0.5},
        {"5mm", false, 0},   {"1.2.3", false, 0},  {"", false, 0},    {"1,2,3", false, 0},
        {"0,5.1", false, 0}, {"1e999", false, 0},  {"- 1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        prompts.messages.clear();
        edit(IDC_DRILL_DEPTH)->setText(c.text);
        // The focus is moved away first, so finding it back on the depth box proves the refusal
        // put it there.
        edit(IDC_CLEARANCE)->setFocus();
        // DoDataExchange(true) reads the boxes into the config and returns whether every one of
        // them held a number.
        EXPECT_EQ(dialog->DoDataExchange(true), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(dialog->config().drillDepth, c.value);
            EXPECT_TRUE(prompts.messages.empty());
        } else {
            EXPECT_THAT(prompts.messages, ElementsAre("Enter a number."));
            EXPECT_EQ(QApplication::focusWidget(), edit(IDC_DRILL_DEPTH));
        }
    }
}

TEST_F(MainWindow, SwitchingUnitsKeepsThePhysicalValues) {
    auto* mm = static_cast<QRadioButton*>(dialog->control(IDC_MM));
    auto* inch = static_cast<QRadioButton*>(dialog->control(IDC_INCH));
    edit(IDC_CANNED_CODE)->setText("G83 Q0.5");
    // Each value is divided by 25.4 and shown to four decimals: 10 becomes 0.3937, -2.6 becomes
    // -0.1024, 120 becomes 4.7244 and 450 becomes 17.7165. A number inside the canned-cycle text
    // is converted too: Q0.5 becomes Q0.0197.
    QTest::mouseClick(inch, Qt::LeftButton);
    EXPECT_TRUE(inch->isChecked());
    EXPECT_EQ(edit(IDC_CLEARANCE)->text(), "0.3937");
    EXPECT_EQ(edit(IDC_DRILL_DEPTH)->text(), "-0.1024");
    EXPECT_EQ(edit(IDC_PLUNGE_SPEED)->text(), "4.7244");
    EXPECT_EQ(edit(IDC_ROUTE_SPEED)->text(), "17.7165");
    EXPECT_EQ(edit(IDC_CANNED_CODE)->text(), "G83 Q0.0197");
    ASSERT_TRUE(dialog->DoDataExchange(true));
    // The config keeps the unrounded value, so the four-decimal text is only what the box shows.
    EXPECT_DOUBLE_EQ(dialog->config().clearance, 10 / 25.4);  // the exact value, not 0.3937
    EXPECT_FALSE(dialog->config().metric);
    EXPECT_EQ(static_cast<QLabel*>(dialog->control(IDC_Z_READOUT))->text(), "000.000 in");

    // A value typed in inches is taken as typed; the others return exactly to what they were.
    edit(IDC_DRILL_DEPTH)->setText("-0.1");
    QTest::mouseClick(mm, Qt::LeftButton);
    EXPECT_EQ(edit(IDC_CLEARANCE)->text(), "10");
    EXPECT_EQ(edit(IDC_DRILL_DEPTH)->text(), "-2.54");
    EXPECT_EQ(edit(IDC_PLUNGE_SPEED)->text(), "120");
    ASSERT_TRUE(dialog->DoDataExchange(true));
    EXPECT_EQ(dialog->config().clearance, 10);
    EXPECT_EQ(dialog->config().routeSpeed, 450);
    EXPECT_DOUBLE_EQ(dialog->config().drillDepth, -2.54);
    EXPECT_TRUE(dialog->config().metric);

    // A box that holds no number is left for the operator to mend.
    edit(IDC_ROUTE_STEP)->setText("x");
    QTest::mouseClick(inch, Qt::LeftButton);
    EXPECT_EQ(edit(IDC_ROUTE_STEP)->text(), "x");
}

TEST_F(MainWindow, BothWaysOfClosingSaveTheSettings) {
    // The spaces and the decimal comma are accepted, and the file holds 12.5.
    edit(IDC_CLEARANCE)->setText("  12,5 ");
    QTest::mouseClick(dialog->control(IDC_ROUTE_STEPPING), Qt::LeftButton);
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    AppConfig saved;
    LoadConfig(saved, nullptr, configPath);
    EXPECT_EQ(saved.clearance, 12.5);
    EXPECT_TRUE(saved.routeStepping);

    // start() builds a new window that reads the file just written.
    start();  // the next run shows what was saved
    EXPECT_EQ(edit(IDC_CLEARANCE)->text(), "12.5");
    EXPECT_TRUE(static_cast<QCheckBox*>(dialog->control(IDC_ROUTE_STEPPING))->isChecked());
    // The step box is enabled because the loaded settings tick route stepping.
    EXPECT_TRUE(dialog->control(IDC_ROUTE_STEP)->isEnabled());
    edit(IDC_DRILL_DEPTH)->setText("-1.8");
    dialog->OnExit();
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
    LoadConfig(saved, nullptr, configPath);
    EXPECT_EQ(saved.drillDepth, -1.8);
}

TEST_F(MainWindow, ASaveThatFailsAtCloseLetsTheOperatorChoose) {
    // The window is destroyed first, so start() builds a new one with the changed settings path.
    dialog.reset();
    // Pointing the settings path at a directory makes every save fail.
    configPath = scratch.path().string();  // a folder: nothing can be saved there
    start();
    dialog->close();  // answered No: the window stays
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_THAT(prompts.questions[0],
                ::testing::StartsWith("Settings not saved: Could not save the settings to '" +
                                      configPath + "': it is a folder"));
    // Queuing a Yes answer makes the next close go ahead without the settings.
    prompts.answers = {true};
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(MainWindow, EscAndReturnDoNothing) {
    open(board);
    button(IDC_FLIP)->setFocus();
    // Escape would normally close a dialog, and Return or Enter would press the focused or default
    // button; none of them may close the window, flip the board or start a check of the boxes.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::keyClick(button(IDC_FLIP), Qt::Key_Return);
    QTest::keyClick(edit(IDC_CLEARANCE), Qt::Key_Enter);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->view().flipped);
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(MainWindow, PreferencesEditsTheInitStringOnlyOnOk) {
    // OnPreferences blocks in the modal setup dialog, so each answer is queued on a zero-length
    // timer that fires inside that dialog's event loop.
    auto answerSetup = [](const QString& text, bool ok) {
        QTimer::singleShot(0, [text, ok] {
            auto* setup = qobject_cast<CDrillSetupDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(setup, nullptr);
            EXPECT_EQ(setup->windowTitle(), "Holvane Drill Setup");
            setup->initStringBox()->setText(text);
            QTest::mouseClick(ok ? setup->okButton() : setup->cancelButton(), Qt::LeftButton);
        });
    };
    // Spaces and the "%s" are kept exactly as typed, with no trimming.
    answerSetup("  G21 (%s) ", true);
    dialog->OnPreferences();
    EXPECT_EQ(dialog->config().initString, "  G21 (%s) ");
    // Cancel leaves the string from the last OK in place.
    answerSetup("changed", false);
    dialog->OnPreferences();
    EXPECT_EQ(dialog->config().initString, "  G21 (%s) ");
    // The third run checks that the dialog opens with the stored string, then clears it and
    // accepts with Return, which stores an empty string.
    QTimer::singleShot(0, [] {
        auto* setup = qobject_cast<CDrillSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->initStringBox()->text(), "  G21 (%s) ");
        setup->initStringBox()->clear();
        QTest::keyClick(setup->initStringBox(), Qt::Key_Return);  // OK is the default button
    });
    dialog->OnPreferences();
    EXPECT_EQ(dialog->config().initString, "");
}

// A Config.xml in an encoding the reader passes through as bytes (windows-1252) keeps them when
// Preferences is closed with OK and the init string was not touched; an edited string is taken.
TEST(DrillSetupDialog, OkKeepsTheBytesOfAnInitStringThatWasNotEdited) {
    CDrillSetupDlg setup(nullptr);
    SetupValues values;
    values.settings.initString = "G0 (caf\xE9)";  // windows-1252, not UTF-8
    setup.setValues(values);
    setup.setVisible(true);
    // Changing another box does not count as editing the init string, so its original bytes
    // survive.
    setup.toolChangeBox()->setText("30");
    QTest::mouseClick(setup.okButton(), Qt::LeftButton);
    EXPECT_EQ(setup.values().settings.initString, "G0 (caf\xE9)");
    EXPECT_EQ(setup.values().settings.toolChangeTime, 30.0);

    setup.setVisible(true);
    setup.initStringBox()->setText(QStringLiteral("G0 (caf\u00E9)"));
    QTest::mouseClick(setup.okButton(), Qt::LeftButton);
    // An edited string comes back as UTF-8: é is stored as the two bytes C3 A9.
    EXPECT_EQ(setup.values().settings.initString, "G0 (caf\xC3\xA9)");
}

// The settings without a box in the main window: the order, the retract height, the estimate's
// speeds, the fit and grbl's spindle. A bad box keeps the dialog open; they keep their size when
// the program's units change, and are saved.
TEST_F(MainWindow, PreferencesHoldTheSettingsWithoutABoxAndTheirUnits) {
    // Same zero-length timer as above, with the steps passed in as a function.
    auto inSetup = [](std::function<void(CDrillSetupDlg&)> act) {
        QTimer::singleShot(0, [act] {
            auto* setup = qobject_cast<CDrillSetupDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(setup, nullptr);
            act(*setup);
        });
    };
    inSetup([](CDrillSetupDlg& setup) {
        EXPECT_EQ(setup.retractBox()->text(), "");  // follows the clearance
        EXPECT_EQ(setup.toleranceBox()->text(), "0.05");
        setup.orderBox()->setCurrentIndex(1);
        // "1,5" uses the decimal comma and is stored as 1.5.
        setup.retractBox()->setText("1,5");
        setup.rigidBox()->setChecked(true);
        setup.toleranceBox()->setText("0.1");
        setup.spindleBox()->setText("9000");
        // The bad speed makes OK refuse and record the message checked after the dialog closes;
        // emptying the box then leaves the speed unset.
        setup.rapidXYBox()->setText("x");
        QTest::mouseClick(setup.okButton(), Qt::LeftButton);
        // Refused: the dialog stays, and OK works once the box is mended.
        EXPECT_TRUE(setup.isVisible());
        setup.rapidXYBox()->setText("");
        QTest::mouseClick(setup.okButton(), Qt::LeftButton);
    });
    dialog->OnPreferences();
    EXPECT_EQ(prompts.messages,
              std::vector<std::string>{"Rapid speed XY must be a number above 0, or empty."});
    const AppConfig& config = dialog->config();
    // Index 1 of the order box is Shortest.
    EXPECT_EQ(config.order, DrillOrder::Shortest);
    EXPECT_EQ(config.retract, 1.5);
    // An empty box stores no value at all, not a zero.
    EXPECT_FALSE(config.rapidXYSpeed);
    EXPECT_EQ(config.spindleSpeed, 9000.0);

    // Inches: the retract and the tolerance keep their size.
    QTest::mouseClick(dialog->control(IDC_INCH), Qt::LeftButton);
    // The retract keeps its physical size: 1.5 mm becomes 1.5 / 25.4 ≈ 0.059 in.
    EXPECT_DOUBLE_EQ(*config.retract, 1.5 / 25.4);
    inSetup([](CDrillSetupDlg& setup) {
        // The tolerance converts the same way: 0.1 mm is shown as about 0.003937 in, and the
        // ticked rigid box survives the unit change.
        EXPECT_NEAR(setup.toleranceBox()->text().toDouble(), 0.1 / 25.4, 1e-12);
        EXPECT_TRUE(setup.rigidBox()->isChecked());
        QTest::mouseClick(setup.cancelButton(), Qt::LeftButton);
    });
    dialog->OnPreferences();
    // Closing saves the settings; the file is checked for the order, the spindle speed and the
    // rigid fit as attribute text.
    dialog->close();
    const std::string saved = test::ReadFileBytes(configPath);
    EXPECT_NE(saved.find("order=\"shortest\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("spindleSpeed=\"9000\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("<RegistrationFit rigid=\"True\""), std::string::npos) << saved;
}

TEST_F(MainWindow, HoverAndClickPickTheFirstRecordUnderThePointer) {
    open(board);
    const QPoint first = pixelOf(0);
    hover(first.x(), first.y());
    EXPECT_EQ(dialog->view().hoveredCoord, dialog->job()->coords()[0]);
    EXPECT_EQ(dialog->statusBar()->currentMessage(),
              "Line:6 X:0.000000 Y:0.000000 mm T:1 (0.8000 mm)");
    click(first.x(), first.y());
    EXPECT_EQ(dialog->view().selectedCoord, dialog->job()->coords()[0]);

    // The right and bottom edges of a square are outside it.
    const ScreenRect r = dialog->job()->coords()[4]->screenRect;
    hover(r.right - 1, r.bottom - 1);
    EXPECT_EQ(dialog->view().hoveredCoord, dialog->job()->coords()[4]);
    hover(r.right, r.bottom - 1);
    EXPECT_EQ(dialog->view().hoveredCoord, nullptr);
    EXPECT_EQ(dialog->statusBar()->currentMessage(), "");
    click(r.right, r.bottom - 1);
    EXPECT_EQ(dialog->view().selectedCoord, nullptr);
}

TEST_F(MainWindow, FlipAndRotateMoveTheRecordsAndKeepTheSelection) {
    open(board);
    // Record 1 is kBoard's hit at (100, 0).
    const QPoint p = pixelOf(1);  // the hit at (100, 0)
    hover(p.x(), p.y());
    click(p.x(), p.y());
    NCCoord* selected = dialog->job()->coords()[1];
    ASSERT_EQ(dialog->view().selectedCoord, selected);

    // The flip mirrors x across the board's 0..100 extent, so 100 becomes 0; the record moves in
    // place and stays selected.
    QTest::mouseClick(button(IDC_FLIP), Qt::LeftButton);
    EXPECT_TRUE(dialog->view().flipped);
    EXPECT_DOUBLE_EQ(selected->x, 0.0);
    EXPECT_DOUBLE_EQ(selected->y, 0.0);
    EXPECT_EQ(dialog->view().selectedCoord, selected);

    QTest::mouseClick(button(IDC_ROTATE), Qt::LeftButton);
    EXPECT_EQ(dialog->view().rotation, 90.0);
    // Relative to the centre (50, 25), the flipped point (0, 0) is (-50, -25); turned 90° that
    // becomes (25, -50), which is (75, -25) on the board.
    EXPECT_NEAR(selected->x, 75.0, 1e-9);  // mirrored first, then turned about (50, 25)
    EXPECT_NEAR(selected->y, -25.0, 1e-9);
    EXPECT_EQ(dialog->view().selectedCoord, selected);
}

TEST_F(MainWindow, ASecondOpenResetsTheView) {
    open(board);
    const QPoint p = pixelOf(2);
    hover(p.x(), p.y());
    click(p.x(), p.y());
    QTest::mouseClick(button(IDC_FLIP), Qt::LeftButton);
    QTest::mouseClick(button(IDC_ROTATE), Qt::LeftButton);
    // Opening again clears hover, selection, flip, rotation, the transform and the status message.
    open(board);
    EXPECT_EQ(dialog->view().hoveredCoord, nullptr);
    EXPECT_EQ(dialog->view().selectedCoord, nullptr);
    EXPECT_EQ(dialog->view().rotation, 0.0);
    EXPECT_FALSE(dialog->view().flipped);
    EXPECT_TRUE(IsIdentity(dialog->boardToMachine()));
    EXPECT_EQ(dialog->statusBar()->currentMessage(), "");
}

TEST_F(MainWindow, OpensADroppedFile) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(board))});
    // The drag-enter must be accepted, or a real drop would never arrive; here both events are
    // sent straight to the window.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &drop);
    ASSERT_NE(dialog->job(), nullptr);
    // kBoard holds 5 hits, so the dropped file was read.
    EXPECT_EQ(dialog->job()->holeCount(), 5);
}

TEST(CHolvaneApp, AppendLogReachesTheWindowOnlyWhileOneIsUp) {
    test::ScratchDir scratch;
    test::FakePrompts prompts;
    CHolvaneApp app;
    // No main window is set yet, so this line is dropped.
    AppendLog("dropped");
    DialogServices services;
    services.prompts = &prompts;
    services.configPath = (scratch.path() / "Config.xml").string();
    CHolvaneDlg dialog(std::move(services));
    app.setMainDialog(&dialog);
    AppendLog("kept");
    // Once the main window is cleared, lines are dropped again.
    app.setMainDialog(nullptr);
    AppendLog("dropped too");
    EXPECT_FALSE(dialog.logText().contains("dropped"));
    EXPECT_TRUE(dialog.logText().endsWith("kept"));
}

}  // namespace
}  // namespace holvane
