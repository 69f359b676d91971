// velkora-icon-png SVG FOLDER SIZE...: renders the application's SVG symbol to
// FOLDER/<SIZE>x<SIZE>/apps/velkora.png for each size, the layout of an icon theme, for
// installing beside the SVG. A build tool: exit status 1 with a message on failure.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: velkora-icon-png SVG FOLDER SIZE...\n";
    return 1;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::cerr << "velkora-icon-png: cannot read " << argv[1] << '\n';
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const int size = QString::fromLocal8Bit(argv[i]).toInt();
    if (size <= 0) {
      std::cerr << "velkora-icon-png: not a size: " << argv[i] << '\n';
      return 1;
    }
    const QString folder =
        QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1x%1/apps").arg(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    if (!QDir().mkpath(folder) || !image.save(folder + "/velkora.png")) {
      std::cerr << "velkora-icon-png: cannot write " << folder.toStdString() << "/velkora.png\n";
      return 1;
    }
  }
  return 0;
}
