#include "app/drill_setup_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialog_units.h"

namespace holvane {

CDrillSetupDlg::CDrillSetupDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Holvane Drill Setup"));
    setModal(true);
    if (parent)
        setFont(parent->font());
    const DialogUnits du(font());
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(du.rect(252, 7, 50, 14));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setGeometry(du.rect(252, 24, 50, 14));
    m_cancel->setAutoDefault(false);
    auto* label = new QLabel(QStringLiteral("Init String"), this);
    label->setGeometry(du.rect(7, 8, 32, 8));
    m_edit = new QLineEdit(this);
    m_edit->setGeometry(du.rect(49, 7, 86, 14));
    label->setBuddy(m_edit);
    setFixedSize(du.x(309), du.y(151));
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_initString = m_edit->text().toStdString();
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDrillSetupDlg::setInitString(const std::string& text) {
    m_initString = text;
    m_edit->setText(QString::fromStdString(text));
}

std::string CDrillSetupDlg::initString() {
    return m_initString;
}

void CDrillSetupDlg::showEvent(QShowEvent* event) {
    m_edit->setText(QString::fromStdString(m_initString));
    m_edit->setFocus();
    QDialog::showEvent(event);
}

}  // namespace holvane
