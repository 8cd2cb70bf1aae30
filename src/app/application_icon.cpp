/*
 * Draws the application's icon at 16, 32 and 48 pixels on a transparent background, scaling one
 * 16-unit layout by side / 16: a rounded yellow-green board, five red holes and a black line
 * between the two lower holes, each size added to the same QIcon.
 */
#include "app/application_icon.h"

#include <QPainter>
#include <QPixmap>

namespace holvane {

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int side : {16, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const double unit = side / 16.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 230, 20));
        painter.drawRoundedRect(QRectF(unit, 2 * unit, 14 * unit, 12 * unit), unit, unit);
        painter.setBrush(QColor(255, 0, 0));
        for (const QPointF& hole :
             {QPointF(4, 5), QPointF(8, 5), QPointF(12, 5), QPointF(4, 11), QPointF(12, 11)})
            painter.drawEllipse(hole * unit, 1.2 * unit, 1.2 * unit);
        painter.setPen(QPen(QColor(0, 0, 0), unit));
        painter.drawLine(QPointF(6 * unit, 11 * unit), QPointF(10 * unit, 11 * unit));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace holvane
