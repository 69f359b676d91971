#include "velkora/app/AppTray.h"

#include "velkora/app/AppIcon.h"

namespace velkora::app {

AppTray::AppTray(QObject* parent)
    : QObject(parent), menu_(new QMenu), tray_(new QSystemTrayIcon(makeAppIcon(), this)) {
  tray_->setToolTip(QStringLiteral("Velkora"));
  menu_->setTitle(QStringLiteral("Velkora"));
  connect(menu_->addAction(tr("Settings")), &QAction::triggered, this, &AppTray::settingsRequested);
  menu_->addSeparator();
  connect(menu_->addAction(tr("Quit")), &QAction::triggered, this, &AppTray::quitRequested);
  tray_->setContextMenu(menu_);
  // A click on the icon itself opens the settings too.
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) emit settingsRequested();
          });
}

// The menu has no parent (a QObject cannot own a widget).
AppTray::~AppTray() { delete menu_; }

void AppTray::show() { tray_->show(); }

}  // namespace velkora::app
