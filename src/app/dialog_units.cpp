#include "app/dialog_units.h"

#include <QFontMetrics>

namespace holvane {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded, as dialog templates measure it.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_charWidth = (letters / 26 + 1) / 2;
    m_charHeight = metrics.height();
    if (m_charWidth < 1)
        m_charWidth = 1;
    if (m_charHeight < 1)
        m_charHeight = 1;
}

}  // namespace holvane
