#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "velkora/app/AppContext.h"
#include "velkora/gateway/WebServerModule.h"

namespace velkora::app {

// The web-server module's settings panel: the port of the local HTTP service, and a
// button that stores a typed port and restarts the server on it at once. Typing alone
// changes nothing outside the panel.
//
// Each showing reads the saved port (when there is one). "Restart Web Server" with a
// whole decimal number stores "port" (an integer) and saves the module's settings, then
// restarts the server (whether or not it could be stored); a failed restart writes
// "restart error" to the context's output. Other text: the button does nothing.
//
// UI thread only; module work runs on the context's loop.
class WebServerConfigView final : public QWidget {
  Q_OBJECT

 public:
  WebServerConfigView(std::shared_ptr<WebServerModule> module, AppContext context,
                      QWidget* parent = nullptr);

  // An optional "+" or "-" and the digits 0-9 only, fitting a signed 64-bit integer.
  static std::optional<std::int64_t> parsePortNumber(const QString& text);

  QLineEdit* portField() const { return portField_; }
  QPushButton* restartButton() const { return restartButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void loadPort();
  void restartWebServer();

  std::shared_ptr<WebServerModule> module_;
  AppContext context_;
  QLineEdit* portField_;
  QPushButton* restartButton_;
};

}  // namespace velkora::app
