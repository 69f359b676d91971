#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>

#include "velkora/app/AppContext.h"
#include "velkora/app/WebServerConfigViewModel.h"
#include "velkora/server/WebServerModule.h"

namespace velkora::app {

// The web-server module's settings panel: the port of the local HTTP service, and a
// button that stores a typed port and restarts the server on it at once. The widgets only
// show WebServerConfigViewModel and hand it the text and the press; each showing loads
// the saved port.
//
// UI thread only; module work runs on the context's loop.
class WebServerConfigView final : public QWidget {
  Q_OBJECT

 public:
  WebServerConfigView(std::shared_ptr<WebServerModule> module, AppContext context,
                      QWidget* parent = nullptr);

  const WebServerConfigViewModel& viewModel() const { return viewModel_; }
  QLineEdit* portField() const { return portField_; }
  QPushButton* restartButton() const { return restartButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  WebServerConfigViewModel viewModel_;
  QLineEdit* portField_;
  QPushButton* restartButton_;
};

}  // namespace velkora::app
