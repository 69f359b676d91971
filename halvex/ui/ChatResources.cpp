/*
 * Loads the chat's colours and icons from Qt resources and keeps what it has loaded. Both lookups
 * register the resources before opening their first file, then answer repeated requests from
 * static hashes that have no lock, so they must stay on one thread.
 */
#include "halvex/ui/ChatResources.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

// A static library's resources are registered only when asked for by name.
static void registerChatResources() { Q_INIT_RESOURCE(ChatResources); }

namespace halvex {

namespace {

void ensureChatResources() {
  // The static's initialiser runs the registration once, on the first call.
  static const bool registered = (registerChatResources(), true);
  (void)registered;
}

const QJsonObject& colorTable(const QString& path) {
  static QHash<QString, QJsonObject> tables;
  auto found = tables.find(path);
  if (found != tables.end()) return *found;
  ensureChatResources();
  QJsonObject table;
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) table = QJsonDocument::fromJson(file.readAll()).object();
  // A table that could not be read is kept too, as an empty object, so it is not tried again. The
  // reference points into the hash and is for immediate use.
  return *tables.insert(path, table);
}

}  // namespace

QColor chatNamedColor(const QString& name, const QString& table) {
  QColor color(colorTable(table).value(name).toString());
  if (color.isValid()) return color;
  if (name == QLatin1String("SentBubble")) return QColor(Qt::blue);
  if (name == QLatin1String("ReceivedBubble"))
    return QApplication::palette().color(QPalette::Window);
  return {};
}

QPixmap chatIcon(const QString& name, const QColor& tint, int size) {
  static QHash<QString, QPixmap> drawn;
  // Opaque blue "send" at size 32 gets the key "send|#ff0000ff|32".
  const QString key = name + QLatin1Char('|') + tint.name(QColor::HexArgb) + QLatin1Char('|') +
                      QString::number(size);
  auto found = drawn.find(key);
  if (found != drawn.end()) return *found;

  ensureChatResources();
  QFile file(QStringLiteral(":/halvex/chat/icons/%1.svg").arg(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The icons are drawn in black with white glyphs; black becomes the tint.
  QByteArray svg = file.readAll();
  svg.replace("#000000", tint.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(svg);
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  // At a ratio of 2, a size of 32 makes 64 by 64 device pixels, still painted in 32 by 32
  // coordinates.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(0, 0, size, size));
  painter.end();
  return *drawn.insert(key, pixmap);
}

}  // namespace halvex
