#pragma once

#include <QPainter>
#include <QPen>

#include "view/board_painter.h"

namespace holvane {

// Draws the board picture with a QPainter: solid fills and the three pens, no antialiasing.
class QtPaintSurface : public PaintSurface {
public:
    explicit QtPaintSurface(QPainter& painter);
    void fillRect(const ScreenRect& rect, Rgb colour) override;
    void selectPen(Pen pen) override;
    void drawLine(ScreenPoint from, ScreenPoint to) override;

private:
    QPainter& m_painter;
    QPen m_frame;
    QPen m_travel;
    QPen m_cut;
};

}  // namespace holvane
