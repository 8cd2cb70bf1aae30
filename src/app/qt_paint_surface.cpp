/*
 * Adapts the board painter's drawing calls to a QPainter that the surface holds by reference, so
 * the painter must outlive it. The constructor builds the four pens once, turns antialiasing off
 * and starts with the frame pen. selectPen switches among the pens, and fillRect and drawLine draw
 * with whatever state the painter has.
 */
#include "app/qt_paint_surface.h"

namespace holvane {

QtPaintSurface::QtPaintSurface(QPainter& painter)
    : m_painter(painter),
      m_frame(QColor(0, 0, 0), 2, Qt::SolidLine),
      m_travel(QColor(128, 128, 128), 1, Qt::DotLine),
      m_cut(QColor(0, 0, 0), 2, Qt::SolidLine),
      m_located(QColor(kLocatedColour.red, kLocatedColour.green, kLocatedColour.blue), 2,
                Qt::SolidLine) {
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setPen(m_frame);
}

void QtPaintSurface::fillRect(const ScreenRect& r, Rgb c) {
    // Right and bottom are exclusive, so left 10 with right 10 has zero width and is skipped, as
    // is an inverted rectangle.
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    m_painter.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top),
                       QColor(c.red, c.green, c.blue));
}

void QtPaintSurface::selectPen(Pen pen) {
    switch (pen) {
        case Pen::Frame:
            m_painter.setPen(m_frame);
            break;
        case Pen::Travel:
            m_painter.setPen(m_travel);
            break;
        case Pen::Cut:
            m_painter.setPen(m_cut);
            break;
        case Pen::Located:
            m_painter.setPen(m_located);
            break;
    }
}

void QtPaintSurface::drawLine(ScreenPoint from, ScreenPoint to) {
    m_painter.drawLine(from.x, from.y, to.x, to.y);
}

void QtPaintSurface::drawText(ScreenPoint at, const std::string& text, Rgb colour) {
    // at is the text's top-left, but QPainter places text by its baseline, so the ascent is added
    // to y. The caller's pen is saved here and put back after the coloured text.
    const QPen pen = m_painter.pen();
    QFont font = m_painter.font();
    font.setBold(true);
    m_painter.setFont(font);
    m_painter.setPen(QColor(colour.red, colour.green, colour.blue));
    const QFontMetrics metrics(font);
    m_painter.drawText(at.x, at.y + metrics.ascent(), QString::fromStdString(text));
    font.setBold(false);
    m_painter.setFont(font);
    m_painter.setPen(pen);
}

}  // namespace holvane
