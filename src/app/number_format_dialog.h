#pragma once

#include <QDialog>
#include <optional>

#include "job/number_format.h"

class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace holvane {

// "Number format...": the units, integer and decimal digits and zero mode to read the open
// drill file with, whatever it declares, or the file's own format again. OK takes the format
// shown; "Use the file's own format" takes none; Cancel and the close box change nothing.
//
//     NumberFormatDialog dialog(window);
//     dialog.setFormat(session.numberFormat());
//     if (dialog.exec() == QDialog::Accepted)
//         session.setNumberFormat(dialog.format());
class NumberFormatDialog : public QDialog {
    Q_OBJECT
public:
    explicit NumberFormatDialog(QWidget* parent);

    // Shows format; none (the file's own) shows inch 2:4 with leading zeros kept to start from.
    void setFormat(const std::optional<FormatChoice>& format);
    // The format taken when the dialog was accepted: none for the file's own.
    std::optional<FormatChoice> format() const { return m_format; }

    QComboBox* unitsBox() const { return m_units; }
    QSpinBox* integerDigitsBox() const { return m_integerDigits; }
    QSpinBox* decimalDigitsBox() const { return m_decimalDigits; }
    QRadioButton* leadingZerosButton() const { return m_leading; }
    QRadioButton* trailingZerosButton() const { return m_trailing; }
    QRadioButton* decimalButton() const { return m_decimal; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* fileFormatButton() const { return m_fileFormat; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    // The format the boxes show.
    FormatChoice shown() const;
    void updateDigits();

    std::optional<FormatChoice> m_format;
    QComboBox* m_units;
    QSpinBox* m_integerDigits;
    QSpinBox* m_decimalDigits;
    QRadioButton* m_leading;
    QRadioButton* m_trailing;
    QRadioButton* m_decimal;
    QPushButton* m_ok;
    QPushButton* m_fileFormat;
    QPushButton* m_cancel;
};

}  // namespace holvane
