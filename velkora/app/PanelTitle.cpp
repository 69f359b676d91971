/*
 * Makes a label under `parent` with its default font enlarged 1.4 times, so 10 pt becomes 14 pt.
 */
#include "velkora/app/PanelTitle.h"

#include <QFont>

namespace velkora::app {

QLabel* makePanelTitle(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  return title;
}

}  // namespace velkora::app
