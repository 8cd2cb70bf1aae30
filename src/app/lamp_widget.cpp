/*
 * Paints the controller's online lamp as a filled, outlined circle and repaints only when the
 * online state actually changes.
 */
#include "app/lamp_widget.h"

#include <QPainter>

namespace holvane {

LampWidget::LampWidget(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Online"));
}

void LampWidget::setOnline(bool online) {
    // Skipping an unchanged state avoids a needless repaint on each status poll that reports the
    // same state.
    if (online == m_online)
        return;
    m_online = online;
    update();
}

void LampWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The smaller side less 2 keeps the 1-pixel outline inside the widget; a 20×16 widget gives a
    // 14-pixel circle at (3, 1).
    const int side = std::min(width(), height()) - 2;
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QColor fill = m_online ? QColor(0, 190, 0) : QColor(220, 0, 0);
    painter.setPen(QPen(fill.darker(160), 1));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
}

}  // namespace holvane
