#include "velkora/app/WebServerConfigView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <charconv>
#include <ostream>

#include "velkora/app/PanelTitle.h"

namespace velkora::app {
namespace {

boost::asio::awaitable<std::optional<std::int64_t>> savedPort(
    std::shared_ptr<WebServerModule> module) {
  auto configuration = module->configuration();
  if (!configuration) co_return std::nullopt;
  auto entries = configuration->entries();
  auto port = entries.find("port");
  if (port == entries.end()) co_return std::nullopt;
  co_return port->second.asInteger();
}

boost::asio::awaitable<void> storeAndRestart(std::shared_ptr<WebServerModule> module,
                                             std::int64_t port) {
  if (auto configuration = module->configuration()) {
    configuration->updateEntry("port", port);
    if (auto current = module->configuration()) {
      co_await module->saveModulePreferences(current->entries());
    }
  }
  // Completes only when the restarted server stops again (the next restart or the end).
  co_await module->restart();
}

}  // namespace

WebServerConfigView::WebServerConfigView(std::shared_ptr<WebServerModule> module,
                                         AppContext context, QWidget* parent)
    : QWidget(parent),
      module_(std::move(module)),
      context_(std::move(context)),
      portField_(new QLineEdit(QStringLiteral("8080"), this)),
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

  connect(restartButton_, &QPushButton::clicked, this, &WebServerConfigView::restartWebServer);
}

std::optional<std::int64_t> WebServerConfigView::parsePortNumber(const QString& text) {
  const std::string digits = text.toStdString();
  std::string_view rest(digits);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative value fits.
  const std::string withSign = (negative ? "-" : "") + std::string(rest);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(withSign.data(), withSign.data() + withSign.size(), value);
  if (error != std::errc() || end != withSign.data() + withSign.size()) return std::nullopt;
  return value;
}

void WebServerConfigView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  loadPort();
}

void WebServerConfigView::loadPort() {
  QPointer<WebServerConfigView> self(this);
  context_.then(savedPort(module_),
                [self](std::exception_ptr error, std::optional<std::int64_t> port) {
                  if (!self || error || !port) return;
                  self->portField_->setText(QString::number(*port));
                });
}

void WebServerConfigView::restartWebServer() {
  const auto port = parsePortNumber(portField_->text());
  if (!port) return;
  std::ostream* output = &context_.out();
  // Nothing waits for this: it stays suspended while the restarted server serves.
  context_.then(storeAndRestart(module_, *port), [output](std::exception_ptr error) {
    if (error) *output << "restart error" << std::endl;
  });
}

}  // namespace velkora::app
