/*
 * Lays out the port field and restart button and ties them to the view model, which holds the port
 * text. Typing flows into the view model through textChanged; a loaded port flows back through the
 * callback in showEvent(). A press carries no text, because the view model already has it.
 */
#include "velkora/app/WebServerConfigView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "velkora/app/PanelTitle.h"

namespace velkora::app {

WebServerConfigView::WebServerConfigView(std::shared_ptr<WebServerModule> module,
                                         AppContext context, QWidget* parent)
    : QWidget(parent),
      viewModel_(std::move(module), std::move(context)),
      portField_(new QLineEdit(QString::fromStdString(viewModel_.portNumber()), this)),
      restartButton_(new QPushButton(tr("Restart Web Server"), this)) {
  portField_->setPlaceholderText(tr("Enter port number ex)8080"));
  portField_->setFixedWidth(150);

  auto* portRow = new QHBoxLayout;
  portRow->addWidget(new QLabel(tr("Port Number:"), this));
  portRow->addStretch(1);
  portRow->addWidget(portField_);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(restartButton_);
  buttonRow->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makePanelTitle(tr("WebServer"), this));
  layout->addSpacing(10);
  layout->addLayout(portRow);
  layout->addSpacing(10);
  layout->addLayout(buttonRow);

  // textChanged also fires for setText(), so a loaded port is written back to the view model with
  // the same value.
  connect(portField_, &QLineEdit::textChanged, this,
          [this](const QString& text) { viewModel_.setPortNumber(text.toStdString()); });
  connect(restartButton_, &QPushButton::clicked, this, [this] { viewModel_.restartWebServer(); });
}

void WebServerConfigView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Capturing `this` relies on load() dropping its callback once viewModel_, a member of this
  // view, is destroyed.
  viewModel_.load([this] { portField_->setText(QString::fromStdString(viewModel_.portNumber())); });
}

}  // namespace velkora::app
