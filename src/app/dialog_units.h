#pragma once

#include <QFont>
#include <QRect>

namespace holvane {

// Converts dialog-template units to pixels with a font's average character width and height
// (x·cw/4, y·ch/8), so a window looks like its template whatever the font.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int x(int units) const { return (units * m_charWidth + 2) / 4; }
    int y(int units) const { return (units * m_charHeight + 4) / 8; }
    QRect rect(int left, int top, int width, int height) const {
        return QRect(x(left), y(top), x(width), y(height));
    }

private:
    int m_charWidth;
    int m_charHeight;
};

}  // namespace holvane
