/*
 * Builds the number-format dialog and keeps its result apart from what the boxes show. m_format
 * changes only through setFormat, through OK (which copies the shown format) or through the
 * file-format button (which clears it), so Cancel leaves it as it was. The zero-mode radio buttons
 * re-run updateDigits, which greys out the digit boxes while the decimal-point mode is picked. The
 * constructor ends with setFormat(std::nullopt), so a new dialog shows the default choice and
 * holds no format until one is set or taken.
 */
#include "app/number_format_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace holvane {

NumberFormatDialog::NumberFormatDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Number Format"));
    setModal(true);
    // Takes the parent's font so the dialog's text matches the main window.
    if (parent)
        setFont(parent->font());

    auto* note = new QLabel(QStringLiteral("Read the drill file's numbers this way, whatever the "
                                           "file declares."),
                            this);
    note->setWordWrap(true);

    m_units = new QComboBox(this);
    m_units->addItem(QStringLiteral("Inches"));
    m_units->addItem(QStringLiteral("Millimetres"));
    auto digitsBox = [this] {
        auto* box = new QSpinBox(this);
        // QSpinBox clamps any value outside 1..kMostFormatDigits, including values handed in
        // through setFormat.
        box->setRange(1, kMostFormatDigits);
        return box;
    };
    m_integerDigits = digitsBox();
    m_decimalDigits = digitsBox();
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Units"), m_units);
    form->addRow(QStringLiteral("&Integer digits"), m_integerDigits);
    form->addRow(QStringLiteral("&Decimal digits"), m_decimalDigits);

    auto* zeros = new QGroupBox(QStringLiteral("Zeros"), this);
    m_leading = new QRadioButton(
        QStringLiteral("&Leading zeros kept, trailing omitted (LZ): point after the integer "
                       "digits"),
        zeros);
    m_trailing = new QRadioButton(
        QStringLiteral("&Trailing zeros kept, leading omitted (TZ): point before the decimal "
                       "digits"),
        zeros);
    m_decimal = new QRadioButton(QStringLiteral("Decimal &point written in every value"), zeros);
    auto* zeroLayout = new QVBoxLayout(zeros);
    zeroLayout->addWidget(m_leading);
    zeroLayout->addWidget(m_trailing);
    zeroLayout->addWidget(m_decimal);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    // The button box's accepted and rejected signals are never connected, so each button's own
    // clicked handler decides what m_format becomes before the dialog closes.
    m_fileFormat = buttons->addButton(QStringLiteral("Use the &file's own format"),
                                      QDialogButtonBox::ResetRole);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // Makes Enter take the shown format, as OK does.
    m_ok->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(form);
    layout->addWidget(zeros);
    layout->addWidget(buttons);
    // The dialog sizes itself to its layout and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // toggled fires for the button turned off as well as the one turned on, so updateDigits can
    // run twice per switch; it reads only m_decimal, so both runs agree.
    for (QRadioButton* button : {m_leading, m_trailing, m_decimal})
        connect(button, &QRadioButton::toggled, this, [this] { updateDigits(); });
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_format = shown();
        accept();
    });
    connect(m_fileFormat, &QPushButton::clicked, this, [this] {
        m_format.reset();
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFormat(std::nullopt);
}

void NumberFormatDialog::setFormat(const std::optional<FormatChoice>& format) {
    m_format = format;
    // An empty format fills the boxes with FormatChoice's defaults as a starting point, while
    // m_format itself stays empty.
    const FormatChoice shown = format.value_or(FormatChoice{});
    // Index 1 is Millimetres and 0 is Inches, the order the constructor adds them; shown() reads
    // the index back the same way.
    m_units->setCurrentIndex(shown.metric ? 1 : 0);
    m_integerDigits->setValue(shown.integerDigits);
    m_decimalDigits->setValue(shown.decimalDigits);
    switch (shown.zeros) {
        case FormatChoice::Zeros::Leading:
            m_leading->setChecked(true);
            break;
        case FormatChoice::Zeros::Trailing:
            m_trailing->setChecked(true);
            break;
        case FormatChoice::Zeros::Decimal:
            m_decimal->setChecked(true);
            break;
    }
    // toggled is emitted only on a change, so this call covers the case where the wanted button
    // was already checked.
    updateDigits();
}

FormatChoice NumberFormatDialog::shown() const {
    FormatChoice format;
    format.metric = m_units->currentIndex() == 1;
    format.integerDigits = m_integerDigits->value();
    format.decimalDigits = m_decimalDigits->value();
    // Decimal wins over trailing, and leading is the fallback when neither of the other two is
    // checked.
    format.zeros = m_decimal->isChecked()    ? FormatChoice::Zeros::Decimal
                   : m_trailing->isChecked() ? FormatChoice::Zeros::Trailing
                                             : FormatChoice::Zeros::Leading;
    return format;
}

void NumberFormatDialog::updateDigits() {
    // Values with their own point need no digit counts.
    const bool digits = !m_decimal->isChecked();
    m_integerDigits->setEnabled(digits);
    m_decimalDigits->setEnabled(digits);
}

}  // namespace holvane
