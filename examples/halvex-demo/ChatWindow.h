#pragma once

#include <QMainWindow>
#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "halvex/core/MainExecutor.h"
#include "halvex/lm/FoundationModelApp.h"

class QAction;

namespace halvex {
class ChatView;
}

namespace halvex::demo {

// The demo's chat window: a turn-by-turn chat with the app's first agent (the
// calculator agent) through the calculator chat back end; answers carry a
// button that opens the compounding calculator. "New topic" (a toolbar button,
// Ctrl+N) empties the chat and has the back end start a fresh conversation, as
// the agent's conversation grows with every turn until the model's context is
// full.
//
// `main` and `executor` must outlive the window and every turn it started;
// the back end's turns and the calculator sheets' engines run on `executor`.
class ChatWindow : public QMainWindow {
 public:
  ChatWindow(MainExecutor& main, boost::asio::any_io_executor executor,
             std::shared_ptr<FoundationModelApp> app, QWidget* parent = nullptr);

  ChatView* chatView() const { return chatView_; }
  QAction* newTopicAction() const { return newTopicAction_; }

 private:
  void startNewTopic();

  boost::asio::any_io_executor executor_;
  ChatView* chatView_;
  QAction* newTopicAction_;
};

}  // namespace halvex::demo
