/*
 * Builds the chat window and wires its one toolbar action to a restart of the conversation. The
 * constructor stacks the back end provider, the view model and the view, each handed to the next,
 * and the window keeps only the view. A restart goes back through that view to reach the view
 * model and its provider, then runs the provider's coroutine on the stored executor.
 */
#include "examples/halvex-demo/ChatWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QToolBar>
#include <boost/asio/co_spawn.hpp>
#include <iostream>
#include <optional>

#include "halvex/chat/ChatViewModel.h"
#include "halvex/chat/LMCalculatorChatServiceProvider.h"
#include "halvex/core/ErrorDescription.h"
#include "halvex/ui/CalculatorViewProvider.h"
#include "halvex/ui/ChatView.h"

namespace halvex::demo {

namespace {

// Holds the provider for as long as the request runs.
boost::asio::awaitable<bool> newTopicOn(std::shared_ptr<ChatServiceProvider> provider) {
  co_return co_await provider->setNewTopic(std::nullopt);
}

}  // namespace

ChatWindow::ChatWindow(MainExecutor& main, boost::asio::any_io_executor executor,
                       std::shared_ptr<FoundationModelApp> app, QWidget* parent)
    : QMainWindow(parent), executor_(executor) {
  // The factory holds main by reference but has its own copy of executor, so it can be called
  // after this constructor returns.
  auto provider = std::make_shared<LMCalculatorChatServiceProvider>(
      std::move(app), executor,
      [&main, executor] { return std::make_shared<CalculatorViewProvider>(main, executor); });
  auto viewModel =
      ChatViewModel::create(std::move(provider), ChatConfiguration::chatBot(), main, executor);
  // Qt's parent link owns the view and the action below; the raw member pointers must not be
  // deleted.
  chatView_ = new ChatView(std::move(viewModel), this);
  chatView_->setObjectName(QStringLiteral("chatView"));
  setCentralWidget(chatView_);
  setWindowTitle(chatView_->windowTitle());

  newTopicAction_ = new QAction(QStringLiteral("New topic"), this);
  newTopicAction_->setObjectName(QStringLiteral("newTopicAction"));
  newTopicAction_->setShortcut(QKeySequence::New);
  newTopicAction_->setToolTip(QStringLiteral("Empty the chat and start a new conversation"));
  connect(newTopicAction_, &QAction::triggered, this, [this] { startNewTopic(); });
  QToolBar* toolBar = addToolBar(QStringLiteral("Chat"));
  toolBar->setObjectName(QStringLiteral("chatToolBar"));
  toolBar->setMovable(false);
  toolBar->addAction(newTopicAction_);

  resize(520, 680);
}

void ChatWindow::startNewTopic() {
  const std::shared_ptr<ChatViewModel>& viewModel = chatView_->viewModel();
  // The chat is emptied at once, before the back end's request is spawned, and stays empty if that
  // request fails.
  viewModel->clearChat();
  // Neither the coroutine nor the handler captures the window, so both may finish after it is
  // gone.
  boost::asio::co_spawn(executor_, newTopicOn(viewModel->getChatServiceProvider()),
                        [](std::exception_ptr error, bool) {
                          if (error) std::cout << "Error: " << errorDescription(error) << std::endl;
                        });
}

}  // namespace halvex::demo
