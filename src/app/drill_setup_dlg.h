#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace holvane {

// The setup dialog: edits a copy of the program's init string. OK takes the text back exactly
// as typed; Cancel and the close box change nothing.
class CDrillSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDrillSetupDlg(QWidget* parent);

    // Stores text, and shows it when the window exists.
    void setInitString(const std::string& text);
    // The text of the box (read back first when the window exists).
    std::string initString();

    QLineEdit* initStringBox() const { return m_edit; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string m_initString;
    QLineEdit* m_edit;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace holvane
