#include "velkora/app/DravikApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <ostream>

#include "halvex/core/Uuid.h"
#include "velkora/app/AppDelegate.h"
#include "velkora/app/AppIcon.h"
#include "velkora/app/ScreenFit.h"
#include "velkora/gateway/GatewayStartup.h"

namespace velkora::app {
namespace {

// A key the keyring did not take at the last quit goes there before the Bedrock module
// reads its key.
boost::asio::awaitable<std::shared_ptr<WebServer>> startUp(
    std::shared_ptr<halvex::HXModuleManager> moduleManager,
    std::shared_ptr<AppendableLogManager> logManager, http::EventLoopGroup& serverLoops) {
  KeyringWriter::takeOverKeptKey(*logManager);
  co_return co_await loadGatewayModules(std::move(moduleManager), std::move(logManager),
                                        serverLoops);
}

// Serves until the server stops; its failure is already the server's own log entry.
boost::asio::awaitable<void> serveUntilStopped(std::shared_ptr<WebServer> server) {
  try {
    co_await server->start();
  } catch (const std::exception&) {
  }
}

}  // namespace

DravikApp::DravikApp(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      moduleManager_(dependencies.moduleManager ? std::move(dependencies.moduleManager)
                                                : std::make_shared<halvex::HXModuleManager>()),
      logManager_(dependencies.logManager ? std::move(dependencies.logManager)
                                          : AppendableLogManager::shared()),
      context_(std::move(dependencies.context)),
      systemTrayAvailable_(dependencies.systemTrayAvailable
                               ? std::move(dependencies.systemTrayAvailable)
                               : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      exitEventLoop_(dependencies.exitEventLoop ? std::move(dependencies.exitEventLoop)
                                                : [] { QCoreApplication::quit(); }),
      keyringWait_(dependencies.keyringWait) {
  keyring_ = new KeyringWriter(*context_.main, logManager_, context_.out(), this);
  context_.keyring = keyring_;
  window_ = new QMainWindow;
  window_->setWindowIcon(makeAppIcon());
  // The window has its one title from the start, not the program's name while loading.
  window_->setWindowTitle(tr(ConfigurationView::windowTitleText));
  window_->resize(800, 800);
  // 800 by 800 where the screen has the room: a scaled screen may have less.
  new ScreenFit(window_);
  content_ = new QStackedWidget(window_);
  loadingPage_ = new QWidget(content_);
  auto* centred = new QGridLayout(loadingPage_);
  loadingLabel_ = new QLabel(loadingMessage_, loadingPage_);
  loadingLabel_->setAlignment(Qt::AlignCenter);
  loadingLabel_->setFixedSize(400, 400);
  centred->addWidget(loadingLabel_, 0, 0, Qt::AlignCenter);
  content_->addWidget(loadingPage_);
  content_->installEventFilter(this);
  window_->setCentralWidget(content_);
}

DravikApp::~DravikApp() {
  delete tray_;
  delete window_.data();
}

void DravikApp::launch() {
  // Made even without a tray host: the toolkit shows the icon once a host appears (a
  // panel started after the application at login).
  tray_ = new AppTray;
  connect(tray_, &AppTray::settingsRequested, this, &DravikApp::showSettings);
  connect(tray_, &AppTray::quitRequested, this, &DravikApp::quit);
  tray_->show();
  if (!systemTrayAvailable_()) {
    logManager_->log(
        "No system tray on this desktop: after closing the window, launch velkora again to "
        "bring it back",
        "App", LogLevel::warning, halvex::Uuid::random());
  }
  showSettings();
}

void DravikApp::showSettings() { AppDelegate::bringForward(window_); }

void DravikApp::reopen() {
  // The application's own windows only: the X11 tray icon is a visible top-level widget.
  const QList<QWidget*> windows{window_.data()};
  AppDelegate::applicationShouldHandleReopen(windows, AppDelegate::hasVisibleWindows(windows));
}

bool DravikApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::Show) startupTask();
  return QObject::eventFilter(watched, event);
}

void DravikApp::startupTask() {
  // One run at a time: a showing while a run is under way joins that run.
  if (!isLoading_ || startupRunning_) return;
  startupRunning_ = true;
  QPointer<DravikApp> self(this);
  context_.then(startUp(moduleManager_, logManager_, *context_.serverLoops),
                [self](std::exception_ptr error, std::shared_ptr<WebServer> server) {
                  if (self) self->finishStartup(error, std::move(server));
                });
}

void DravikApp::finishStartup(std::exception_ptr error, std::shared_ptr<WebServer> server) {
  startupRunning_ = false;
  // Quit came while the modules were loading and has already ended the event loop:
  // nothing is served.
  if (quitting_) return;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      context_.out() << "Error: " << failure.what() << std::endl;
    } catch (...) {
      context_.out() << "Error: unknown error" << std::endl;
    }
    loadingMessage_ = failedText;
    loadingLabel_->setText(loadingMessage_);
    emit startupFinished(false);
    return;
  }
  vm_ = std::make_unique<ConfigurationViewModel>(moduleManager_, logManager_, context_);
  server_ = server;
  context_.detach(serveUntilStopped(std::move(server)));
  isLoading_ = false;
  configurationView_ = new ConfigurationView(*vm_, content_);
  content_->addWidget(configurationView_);
  content_->setCurrentWidget(configurationView_);
  // A stack is as large as its largest page: the window's minimum is the settings' own,
  // not the loading text's fixed frame, which is never shown again.
  content_->removeWidget(loadingPage_);
  loadingPage_->hide();
  emit startupFinished(true);
}

void DravikApp::quit() {
  if (quitting_) return;
  quitting_ = true;
  emit quitting();
  if (tray_ != nullptr) tray_->trayIcon()->hide();
  // Module work under way may wait long on an unanswering desktop service; the user's
  // quit is not held up by it (the caller ends the process without waiting for it).
  if (startupRunning_ || !server_) {
    exitEventLoop_();
    return;
  }
  // Both run at once: the port is free and open streams have ended once stop()
  // completes, and the key is with the keyring (or kept in the fallback file). Until
  // then the window says what it still waits for.
  QPointer<DravikApp> self(this);
  auto remaining = std::make_shared<int>(2);
  std::function<void()> exit = exitEventLoop_;
  const auto partDone = [self, remaining, exit] {
    if (--*remaining == 0) {
      exit();
    } else if (self) {
      self->showQuitStatus();
    }
  };
  quitWaitsForKeyring_ = keyring_->pending();
  showQuitStatus();
  keyring_->finish(keyringWait_, [self, partDone] {
    if (self) self->quitWaitsForKeyring_ = false;
    partDone();
  });
  context_.then(server_->stop(), [partDone](std::exception_ptr) { partDone(); });
}

void DravikApp::showQuitStatus() {
  window_->statusBar()->showMessage(tr(quitWaitsForKeyring_ ? keyringQuittingText : quittingText));
}

}  // namespace velkora::app
