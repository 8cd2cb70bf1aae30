/*
 * Implements the operator's prompts with Qt's standard message boxes and file dialogs. Each one
 * runs modally over the given parent. The message boxes are titled with the application name,
 * except askYesNo, which takes its caption from the caller.
 */
#include "app/prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "app/texts.h"

namespace holvane {

void QtPrompts::message(QWidget* parent, const std::string& text) {
    QMessageBox::information(parent, kAppName, QString::fromStdString(text));
}

void QtPrompts::error(QWidget* parent, const std::string& text) {
    QMessageBox::critical(parent, kAppName, QString::fromStdString(text));
}

bool QtPrompts::askYesNo(QWidget* parent, const std::string& caption, const std::string& text) {
    // Any answer other than Yes counts as no.
    return QMessageBox::question(parent, QString::fromStdString(caption),
                                 QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtPrompts::chooseDrillFile(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Open"));
    // Only one file that already exists can be picked.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The names PCB tools give their drill and route files.
    dialog.setNameFilters({QStringLiteral("NC drill files (*.drl *.xln *.txt *.ncd *.drd *.tap "
                                          "*.exc *.cnc *.nc)"),
                           QStringLiteral("All files (*)")});
    dialog.setSizeGripEnabled(true);
    // Cancelling, or accepting with nothing selected, gives no path, so callers take it as the
    // operator backing out.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> QtPrompts::chooseProgramFile(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Save G-code As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("G-code programs (*.ngc *.nc *.tap *.gcode)"),
                           QStringLiteral("All files (*)")});
    // A typed name without a suffix gets one: "board" becomes "board.ngc".
    dialog.setDefaultSuffix(QStringLiteral("ngc"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace holvane
