#include "app/qt_paint_surface.h"

namespace holvane {

QtPaintSurface::QtPaintSurface(QPainter& painter)
    : m_painter(painter),
      m_frame(QColor(0, 0, 0), 2, Qt::SolidLine),
      m_travel(QColor(128, 128, 128), 1, Qt::DotLine),
      m_cut(QColor(0, 0, 0), 2, Qt::SolidLine) {
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setPen(m_frame);
}

void QtPaintSurface::fillRect(const ScreenRect& r, Rgb c) {
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    m_painter.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top),
                       QColor(c.red, c.green, c.blue));
}

void QtPaintSurface::selectPen(Pen pen) {
    m_painter.setPen(pen == Pen::Frame ? m_frame : pen == Pen::Travel ? m_travel : m_cut);
}

void QtPaintSurface::drawLine(ScreenPoint from, ScreenPoint to) {
    m_painter.drawLine(from.x, from.y, to.x, to.y);
}

}  // namespace holvane
