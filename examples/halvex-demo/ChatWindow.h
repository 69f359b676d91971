#pragma once

#include <QMainWindow>
#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "halvex/core/MainExecutor.h"
#include "halvex/lm/FoundationModelApp.h"

namespace halvex {
class ChatView;
}

namespace halvex::demo {

// The demo's chat window: a turn-by-turn chat with the app's first agent (the
// calculator agent) through the calculator chat back end; answers carry a
// button that opens the compounding calculator.
//
// `main` and `executor` must outlive the window and every turn it started;
// the back end's turns and the calculator sheets' engines run on `executor`.
class ChatWindow : public QMainWindow {
 public:
  ChatWindow(MainExecutor& main, boost::asio::any_io_executor executor,
             std::shared_ptr<FoundationModelApp> app, QWidget* parent = nullptr);

  ChatView* chatView() const { return chatView_; }

 private:
  ChatView* chatView_;
};

}  // namespace halvex::demo
