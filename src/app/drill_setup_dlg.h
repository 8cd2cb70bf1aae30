#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "settings/app_config.h"
#include "settings/fit_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace holvane {

// What the setup dialog edits: of the settings, those the main window has no box for (the init
// string, the order, the retract height, the estimate's speeds and tool-change time, grbl's
// spindle), and the fit. Lengths and feeds are in the program's units (metric: millimetres), as
// the main window's boxes are.
struct SetupValues {
    AppConfig settings;
    FitSettings fit;
};

// The setup dialog: edits a copy of the values. OK takes them back once every box holds what
// it may (the init string exactly as typed); a box that does not is named and OK does nothing.
// Cancel and the close box change nothing.
class CDrillSetupDlg : public QDialog {
    Q_OBJECT
public:
    // metric: the program's units, which the units beside the boxes name.
    explicit CDrillSetupDlg(QWidget* parent, bool metric = true);

    // Stores text, and shows it when the window exists.
    void setInitString(const std::string& text);
    // The text of the box (read back first when the window exists).
    std::string initString();
    void setValues(const SetupValues& values);
    const SetupValues& values() const { return m_values; }

    QLineEdit* initStringBox() const { return m_edit; }
    QComboBox* orderBox() const { return m_order; }
    QLineEdit* retractBox() const { return m_retract; }
    QLineEdit* rapidXYBox() const { return m_rapidXY; }
    QLineEdit* rapidZBox() const { return m_rapidZ; }
    QLineEdit* toolChangeBox() const { return m_toolChange; }
    QCheckBox* rigidBox() const { return m_rigid; }
    QLineEdit* toleranceBox() const { return m_tolerance; }
    QLineEdit* spindleBox() const { return m_spindle; }
    QLineEdit* dwellBox() const { return m_dwell; }
    // Tells the operator why OK did nothing; empty: a message box.
    std::function<void(const std::string&)> refusal;

    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void show(const SetupValues& values);
    // Reads the boxes into m_values; false, with the operator told which box, when one holds
    // what it may not.
    bool take();

    SetupValues m_values;
    bool m_metric;
    QLineEdit* m_edit;
    QComboBox* m_order;
    QLineEdit* m_retract;
    QLineEdit* m_rapidXY;
    QLineEdit* m_rapidZ;
    QLineEdit* m_toolChange;
    QCheckBox* m_rigid;
    QLineEdit* m_tolerance;
    QLineEdit* m_spindle;
    QLineEdit* m_dwell;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace holvane
