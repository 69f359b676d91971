#include "velkora/app/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace velkora::app {

QIcon makeAppIcon(const QColor& color) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 16.0;
    QPen pen(color, 1.5 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(2.5 * unit, 2 * unit, 11 * unit, 7 * unit), 1.5 * unit,
                            1.5 * unit);
    painter.drawLine(QPointF(8 * unit, 9 * unit), QPointF(8 * unit, 12.5 * unit));
    painter.drawLine(QPointF(1.5 * unit, 13.5 * unit), QPointF(14.5 * unit, 13.5 * unit));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace velkora::app
