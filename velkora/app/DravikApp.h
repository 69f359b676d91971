#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "halvex/core/HXModuleManager.h"
#include "velkora/app/AppContext.h"
#include "velkora/app/AppTray.h"
#include "velkora/app/ConfigurationView.h"
#include "velkora/app/ConfigurationViewModel.h"
#include "velkora/app/KeyringWriter.h"
#include "velkora/log/AppendableLogManager.h"
#include "velkora/server/WebServer.h"

namespace velkora::app {

// The desktop application: the main window (settings above the console once start-up
// has succeeded, a loading text before), the tray item, and the start-up that registers,
// loads and composes the modules and starts the server.
//
// Start-up runs each time the window's content is shown until it has succeeded once:
// the module work is awaited on the context's loop, never on the UI thread, while the
// window shows "Loading..."; a composition failure writes "Error: <description>" to the
// context's output and shows "Failed to init application" until the next showing tries
// again. After success the server is started in its own task; its failure is reported
// only by the server's own log entry. Before the modules load, an API key that the
// keyring did not take at the last quit is moved into it (KeyringWriter). The window
// opens within its screen's available area (ScreenFit).
//
// UI thread only. The context's executor and loop must outlive the application.
class DravikApp final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* loadingText = "Loading...";
  static constexpr const char* failedText = "Failed to init application";
  static constexpr const char* quittingText = "Quitting: waiting for open requests to finish...";
  static constexpr const char* keyringQuittingText =
      "Quitting: waiting for the keyring to save the API key...";

  struct Dependencies {
    std::shared_ptr<halvex::HXModuleManager> moduleManager;  // a new, empty one when null
    std::shared_ptr<AppendableLogManager> logManager;        // the shared store when null
    AppContext context;
    // Whether the desktop offers a tray; QSystemTrayIcon's answer when null.
    std::function<bool()> systemTrayAvailable;
    // Ends the application's event loop once the server has stopped; QCoreApplication's
    // quit() when null.
    std::function<void()> exitEventLoop;
    // How long Quit waits for the keyring to take an API key before keeping it in the
    // fallback file instead (KeyringWriter).
    std::chrono::milliseconds keyringWait = KeyringWriter::defaultWait;
  };

  explicit DravikApp(Dependencies dependencies, QObject* parent = nullptr);
  ~DravikApp() override;

  // Shows the main window (which starts start-up) and the tray item; when the desktop
  // has no tray host yet, a warning entry says how to get the window back, and the icon
  // appears should a host start later.
  void launch();

  // "Settings": shows the window (restoring it when minimized) and brings it forward.
  void showSettings();
  // "Quit": stops the server gracefully and lets an API key on its way reach the keyring
  // within the keyring wait (the window's status line says what it waits for), then
  // ends the event loop. Once only. During start-up it ends the event loop at once
  // and no server is started; the module work still under way is abandoned, so the
  // caller must then end the process without waiting for it (isStartingUp()).
  void quit();
  // A second launch asked for the windows.
  void reopen();

  bool isLoading() const { return isLoading_; }
  // A start-up run is under way on the loop.
  bool isStartingUp() const { return startupRunning_; }
  QString loadingMessage() const { return loadingMessage_; }
  ConfigurationViewModel* viewModel() const { return vm_.get(); }
  ConfigurationView* configurationView() const { return configurationView_; }
  QMainWindow* window() const { return window_; }
  AppTray* tray() const { return tray_; }
  const std::shared_ptr<halvex::HXModuleManager>& moduleManager() const { return moduleManager_; }
  std::shared_ptr<WebServer> server() const { return server_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // A start-up run ended, successfully or not.
  void startupFinished(bool succeeded);
  // Quit has begun: the server is being stopped and the event loop ends next.
  void quitting();

 private:
  void startupTask();
  void finishStartup(std::exception_ptr error, std::shared_ptr<WebServer> server);
  void showQuitStatus();

  std::shared_ptr<halvex::HXModuleManager> moduleManager_;
  std::shared_ptr<AppendableLogManager> logManager_;
  AppContext context_;
  std::function<bool()> systemTrayAvailable_;
  std::function<void()> exitEventLoop_;
  std::chrono::milliseconds keyringWait_;
  KeyringWriter* keyring_ = nullptr;
  bool quitWaitsForKeyring_ = false;

  bool isLoading_ = true;
  bool startupRunning_ = false;
  bool quitting_ = false;
  QString loadingMessage_ = loadingText;
  std::unique_ptr<ConfigurationViewModel> vm_;
  std::shared_ptr<WebServer> server_;

  QPointer<QMainWindow> window_;
  QStackedWidget* content_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  ConfigurationView* configurationView_ = nullptr;
  AppTray* tray_ = nullptr;
};

}  // namespace velkora::app
