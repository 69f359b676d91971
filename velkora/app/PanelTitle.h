#pragma once

#include <QLabel>
#include <QString>

namespace velkora::app {

// A settings panel's title: larger than the body text, semibold.
QLabel* makePanelTitle(const QString& text, QWidget* parent);

}  // namespace velkora::app
