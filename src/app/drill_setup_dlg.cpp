/*
 * Builds the modal drill setup dialog, its boxes laid out in dialog units from the parent's font,
 * and moves a SetupValues record between those boxes and m_values. setValues or setInitString
 * store a record, show copies it into the widgets, and showEvent repeats that each time the dialog
 * appears. OK runs take, which checks each number box in turn and replaces m_values only when all
 * pass, then accepts; Cancel rejects and leaves m_values untouched.
 */
#include "app/drill_setup_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cmath>

#include "app/dialog_units.h"
#include "base/number_text.h"
#include "gcode/gcode_program.h"

namespace holvane {
namespace {

QString NumberText(double value) {
    return QString::fromStdString(FormatGeneral(value, 10));
}

// An unset optional shows as an empty box, which take reads back as unset.
QString OptionalText(const std::optional<double>& value) {
    return value ? NumberText(*value) : QString();
}

}  // namespace

CDrillSetupDlg::CDrillSetupDlg(QWidget* parent, bool metric) : QDialog(parent), m_metric(metric) {
    setWindowTitle(QStringLiteral("Holvane Drill Setup"));
    setModal(true);
    // The font is set before DialogUnits measures it, so every position below scales with the
    // parent's font rather than the default one.
    if (parent)
        setFont(parent->font());
    const DialogUnits du(font());
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(du.rect(252, 7, 50, 14));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setGeometry(du.rect(252, 24, 50, 14));
    // Enter stays with OK even while Cancel has the focus, so pressing it runs OK's checks.
    m_cancel->setAutoDefault(false);
    const QString length = QString::fromUtf8(metric ? "mm" : "in");
    const QString feed = QString::fromUtf8(metric ? "mm/min" : "in/min");
    // The label sits one dialog unit lower than asked and is 8 units high; box passes y + 2, so
    // its captions end up 3 units below the box's top.
    auto label = [&](const QString& text, int x, int y, int w) {
        auto* shown = new QLabel(text, this);
        shown->setGeometry(du.rect(x, y + 1, w, 8));
        return shown;
    };
    // A box with its caption before it and its units after it.
    auto box = [&](const char* caption, int y, const QString& units, const char* tip) {
        auto* edit = new QLineEdit(this);
        edit->setGeometry(du.rect(91, y, 50, 14));
        // The buddy lets the caption's & mnemonic move the focus to the box.
        label(QString::fromUtf8(caption), 7, y + 2, 82)->setBuddy(edit);
        label(units, 144, y + 2, 30);
        edit->setToolTip(QString::fromUtf8(tip));
        return edit;
    };
    label(QStringLiteral("Init String"), 7, 7, 32);
    m_edit = new QLineEdit(this);
    m_edit->setGeometry(du.rect(49, 7, 196, 14));
    m_edit->setToolTip(
        QStringLiteral("A line written into every program after its header, exactly as typed"));
    m_order = new QComboBox(this);
    m_order->addItems({QStringLiteral("As in file"), QStringLiteral("Shortest")});
    m_order->setGeometry(du.rect(91, 27, 82, 14));
    m_order->setToolTip(QStringLiteral(
        "As in file: the drill file's order. Shortest: tool by tool in ascending diameter, "
        "each tool's holes in a short path, its routed paths after its holes"));
    label(QStringLiteral("&Order"), 7, 29, 82)->setBuddy(m_order);
    m_retract = box("&Retract", 45, length,
                    "Height the tool rises to between holes of one tool (canned cycles: their R "
                    "plane); empty: the clearance. Above 0 and not above the clearance");
    m_rapidXY = box("Rapid speed &XY", 63, feed,
                    "The machine's rapid feed across the board, for the time estimate; empty: "
                    "1500 mm/min");
    m_rapidZ = box("Rapid speed &Z", 81, feed,
                   "The machine's rapid feed up and down, for the time estimate; empty: 1500 "
                   "mm/min");
    m_retract->setPlaceholderText(QStringLiteral("Clearance"));
    // The inch placeholder is the same 1500 mm/min rate in inches: 1500 / 25.4 ≈ 59.06.
    const QString defaultRapid = metric ? QStringLiteral("1500") : QStringLiteral("59.06");
    m_rapidXY->setPlaceholderText(defaultRapid);
    m_rapidZ->setPlaceholderText(defaultRapid);
    m_toolChange = box("&Tool change time", 99, QStringLiteral("s"),
                       "Seconds a tool change takes, for the time estimate");
    m_rigid = new QCheckBox(QStringLiteral("Rigi&d two-pad fit"), this);
    m_rigid->setGeometry(du.rect(184, 29, 118, 10));
    m_rigid->setToolTip(QStringLiteral(
        "With two located pads, keep the board's scale (1, or 25.4 between an inch board and a "
        "millimetre machine) and fit only the turn and the shift"));
    m_tolerance = new QLineEdit(this);
    m_tolerance->setGeometry(du.rect(184, 56, 50, 14));
    m_tolerance->setToolTip(QStringLiteral(
        "A located pad further than this from where the fit puts it is reported in the log"));
    label(QStringLiteral("Residual t&olerance"), 184, 45, 100)->setBuddy(m_tolerance);
    label(length, 237, 58, 30);
    m_spindle = new QLineEdit(this);
    m_spindle->setGeometry(du.rect(184, 87, 50, 14));
    m_spindle->setToolTip(QStringLiteral(
        "grbl programs start the spindle at this speed after each tool change; empty: the "
        "spindle is left to the operator"));
    label(QStringLiteral("grbl &spindle speed"), 184, 76, 100)->setBuddy(m_spindle);
    label(QStringLiteral("rpm"), 237, 89, 30);
    m_spindle->setPlaceholderText(QStringLiteral("not controlled"));
    m_dwell = new QLineEdit(this);
    m_dwell->setGeometry(du.rect(184, 118, 50, 14));
    m_dwell->setToolTip(QStringLiteral("Seconds grbl programs wait for the spindle to spin up"));
    label(QStringLiteral("S&pin-up dwell"), 184, 107, 100)->setBuddy(m_dwell);
    label(QStringLiteral("s"), 237, 120, 30);
    // 309 × 152 dialog units, converted with the same font so the frame fits the controls.
    setFixedSize(du.x(309), du.y(152));
    // The dialog closes only when take succeeds; after a refused box it stays open with that box
    // focused and its text selected.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (take())
            accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Stored and shown alike, so take sees the box as unchanged and keeps these exact bytes.
void CDrillSetupDlg::setInitString(const std::string& text) {
    m_values.settings.initString = text;
    m_edit->setText(QString::fromStdString(text));
}

// Returns the stored record, not the box: edits reach it only through a successful take.
std::string CDrillSetupDlg::initString() {
    return m_values.settings.initString;
}

void CDrillSetupDlg::setValues(const SetupValues& values) {
    m_values = values;
    show(values);
}

void CDrillSetupDlg::show(const SetupValues& values) {
    m_edit->setText(QString::fromStdString(values.settings.initString));
    m_order->setCurrentIndex(values.settings.order == DrillOrder::Shortest ? 1 : 0);
    m_retract->setText(OptionalText(values.settings.retract));
    m_rapidXY->setText(OptionalText(values.settings.rapidXYSpeed));
    m_rapidZ->setText(OptionalText(values.settings.rapidZSpeed));
    m_toolChange->setText(NumberText(values.settings.toolChangeTime));
    m_rigid->setChecked(values.fit.rigid);
    m_tolerance->setText(NumberText(values.fit.tolerance));
    // A spindle speed of 0 or less shows as an empty box, which take turns back into 0.
    m_spindle->setText(values.settings.spindleSpeed > 0.0 ? NumberText(values.settings.spindleSpeed)
                                                          : QString());
    m_dwell->setText(NumberText(values.settings.spinUpDwell));
}

// Works on a copy of m_values so that a refused box leaves the stored record unchanged; the boxes
// are read in screen order and the first failure stops the rest.
bool CDrillSetupDlg::take() {
    SetupValues taken = m_values;
    bool usable = true;
    // Reads box into value: empty is allowed only when emptyMeans is given; the value must
    // pass check.
    auto read = [&](QLineEdit* box, const char* name, const char* rule, auto check,
                    std::optional<double> emptyMeans, double& value, bool& empty) {
        // After one refusal later reads do nothing, so only the first bad box is reported and gets
        // the focus.
        if (!usable)
            return;
        const std::string text = box->text().trimmed().toStdString();
        empty = text.empty();
        // Empty with emptyMeans given stores that value; empty without it falls through to the
        // refusal, e.g. an empty Tool change time gives "Tool change time must be 0 or more
        // seconds."
        if (empty && emptyMeans) {
            value = *emptyMeans;
            return;
        }
        double number = 0.0;
        if (!empty && ParseNumberBox(text, number) && check(number)) {
            value = number;
            return;
        }
        const std::string why = std::string(name) + " must be " + rule + ".";
        // A refusal handler, when set, takes the message in place of a warning box.
        if (refusal) {
            refusal(why);
        } else {
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(why));
        }
        box->setFocus();
        box->selectAll();
        usable = false;
    };
    // Both checks cap values at kLargestProgramNumber; positive also refuses 0, while notNegative
    // accepts it.
    auto positive = [](double v) { return v > 0.0 && v <= kLargestProgramNumber; };
    auto notNegative = [](double v) { return v >= 0.0 && v <= kLargestProgramNumber; };
    auto optional = [&](QLineEdit* box, const char* name, std::optional<double>& target) {
        double value = 0.0;
        bool empty = false;
        // emptyMeans 0.0 only lets an empty box pass; the value is then dropped and the target
        // becomes nullopt. For example, "abc" in Retract is refused as "Retract must be a number
        // above 0, or empty."
        read(box, name, "a number above 0, or empty", positive, 0.0, value, empty);
        if (usable)
            target = empty ? std::nullopt : std::optional<double>(value);
    };
    bool empty = false;
    optional(m_retract, "Retract", taken.settings.retract);
    optional(m_rapidXY, "Rapid speed XY", taken.settings.rapidXYSpeed);
    optional(m_rapidZ, "Rapid speed Z", taken.settings.rapidZSpeed);
    read(m_toolChange, "Tool change time", "0 or more seconds", notNegative, std::nullopt,
         taken.settings.toolChangeTime, empty);
    read(m_tolerance, "Residual tolerance", "a number above 0", positive, std::nullopt,
         taken.fit.tolerance, empty);
    // Empty here stores 0, the same value show displays as an empty box.
    read(m_spindle, "grbl spindle speed", "a speed above 0, or empty", positive, 0.0,
         taken.settings.spindleSpeed, empty);
    read(m_dwell, "Spin-up dwell", "0 or more seconds", notNegative, std::nullopt,
         taken.settings.spinUpDwell, empty);
    if (!usable)
        return false;
    // Text the box did not change keeps its bytes: a Config.xml in an encoding the reader passes
    // through (windows-1252, say) holds bytes that are not UTF-8, which the box shows as U+FFFD
    // and would write back as such.
    if (m_edit->text() != QString::fromStdString(m_values.settings.initString))
        taken.settings.initString = m_edit->text().toStdString();
    // Index 1 is "Shortest", matching the item order set in the constructor; any other index means
    // the file's order.
    taken.settings.order = m_order->currentIndex() == 1 ? DrillOrder::Shortest : DrillOrder::File;
    taken.fit.rigid = m_rigid->isChecked();
    // Reached only when every box passed, so m_values changes all at once or not at all.
    m_values = taken;
    return true;
}

// Refills the boxes from m_values on every showing, so edits left over from a cancelled earlier
// showing are discarded before the init string box takes the focus.
void CDrillSetupDlg::showEvent(QShowEvent* event) {
    show(m_values);
    m_edit->setFocus();
    QDialog::showEvent(event);
}

}  // namespace holvane
