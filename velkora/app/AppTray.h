#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace velkora::app {

// The tray item: icon and tooltip "Velkora", a menu "Settings", separator, "Quit".
// It only says what the user asked for; the application decides.
class AppTray final : public QObject {
  Q_OBJECT

 public:
  explicit AppTray(QObject* parent = nullptr);
  ~AppTray() override;

  void show();
  QMenu* menu() const { return menu_; }
  QSystemTrayIcon* trayIcon() const { return tray_; }

 signals:
  void settingsRequested();
  void quitRequested();

 private:
  QMenu* menu_;
  QSystemTrayIcon* tray_;
};

}  // namespace velkora::app
