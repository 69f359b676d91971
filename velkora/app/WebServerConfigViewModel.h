#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velkora/app/AppContext.h"
#include "velkora/server/WebServerModule.h"

namespace velkora::app {

// What the web-server settings panel shows and does, without widgets: the port text,
// the loading of the saved port, and "Restart Web Server". Typing changes only the text.
//
// restartWebServer() with a whole decimal number stores "port" (an integer) and saves
// the module's settings, then restarts the server (whether or not it could be stored);
// a failed restart writes "restart error" to the context's output. Other text: nothing.
//
// One thread (the UI thread); module work runs on the context's loop. Results that
// arrive after the view model is gone are dropped.
class WebServerConfigViewModel {
 public:
  WebServerConfigViewModel(std::shared_ptr<WebServerModule> module, AppContext context);

  // An optional "+" or "-" and the digits 0-9 only, fitting a signed 64-bit integer.
  static std::optional<std::int64_t> parsePortNumber(std::string_view text);

  const std::string& portNumber() const { return portNumber_; }
  void setPortNumber(std::string text) { portNumber_ = std::move(text); }

  // Shows the saved port when there is one, then calls `loaded` (not when the view model
  // is gone by then, nor when nothing was read).
  void load(std::function<void()> loaded);
  // False, doing nothing, when the text is not a whole number.
  bool restartWebServer();

 private:
  std::shared_ptr<WebServerModule> module_;
  AppContext context_;
  std::string portNumber_ = "8080";
  std::shared_ptr<WebServerConfigViewModel*> self_ =
      std::make_shared<WebServerConfigViewModel*>(this);
};

}  // namespace velkora::app
