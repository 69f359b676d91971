#include "velkora/app/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resources of a static library are linked in only when named.
static void loadIconResource() { Q_INIT_RESOURCE(velkora); }

namespace velkora::app {

QIcon makeAppIcon() {
  loadIconResource();
  QSvgRenderer renderer(QStringLiteral(":/velkora/velkora.svg"));
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace velkora::app
