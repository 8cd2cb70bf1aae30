#pragma once

#include <QPainter>
#include <QPen>

#include "view/board_painter.h"

namespace holvane {

// Draws the board picture with a QPainter: solid fills, the pens and bold numbers, no
// antialiasing.
class QtPaintSurface : public PaintSurface {
public:
    explicit QtPaintSurface(QPainter& painter);
    void fillRect(const ScreenRect& rect, Rgb colour) override;
    void selectPen(Pen pen) override;
    void drawLine(ScreenPoint from, ScreenPoint to) override;
    void drawText(ScreenPoint at, const std::string& text, Rgb colour) override;

private:
    QPainter& m_painter;
    QPen m_frame;
    QPen m_travel;
    QPen m_cut;
    QPen m_located;
};

}  // namespace holvane
