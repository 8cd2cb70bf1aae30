/*
 * Tests the number format dialog on its own. setFormat fills the controls from a parsed choice,
 * and the digit boxes are enabled only in the zero modes. OK returns the format shown, File format
 * returns no format so the file's own is used, and Cancel keeps the format last set.
 */
#include "app/number_format_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

// The number format dialog on its own: what it shows and what each button takes back.

namespace holvane {
namespace {

TEST(NumberFormatDialog, TakesTheFormatShownOrTheFilesOwn) {
    NumberFormatDialog dialog(nullptr);
    dialog.setFormat(ParseFormatChoice("mm:3:3:tz").choice);
    // For "mm:3:3:tz", index 1 of the units box is millimetres, so index 0 is inches.
    EXPECT_EQ(dialog.unitsBox()->currentIndex(), 1);
    EXPECT_TRUE(dialog.trailingZerosButton()->isChecked());

    // Decimal needs no digits.
    dialog.decimalButton()->setChecked(true);
    EXPECT_FALSE(dialog.integerDigitsBox()->isEnabled());
    dialog.leadingZerosButton()->setChecked(true);
    EXPECT_TRUE(dialog.integerDigitsBox()->isEnabled());
    dialog.unitsBox()->setCurrentIndex(0);
    dialog.integerDigitsBox()->setValue(3);
    dialog.decimalDigitsBox()->setValue(5);
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.format(), ParseFormatChoice("in:3:5:lz").choice);

    // File format also accepts the dialog, but format() returns nothing.
    dialog.fileFormatButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.format(), std::nullopt);

    dialog.setFormat(ParseFormatChoice("in:2:4:tz").choice);
    dialog.unitsBox()->setCurrentIndex(1);
    // Cancel drops the change of units and keeps the format from setFormat.
    dialog.cancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.format(), ParseFormatChoice("in:2:4:tz").choice);
}

}  // namespace
}  // namespace holvane
