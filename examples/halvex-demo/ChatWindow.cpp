#include "examples/halvex-demo/ChatWindow.h"

#include "halvex/chat/ChatViewModel.h"
#include "halvex/chat/LMCalculatorChatServiceProvider.h"
#include "halvex/ui/CalculatorViewProvider.h"
#include "halvex/ui/ChatView.h"

namespace halvex::demo {

ChatWindow::ChatWindow(MainExecutor& main, boost::asio::any_io_executor executor,
                       std::shared_ptr<FoundationModelApp> app, QWidget* parent)
    : QMainWindow(parent) {
  auto provider = std::make_shared<LMCalculatorChatServiceProvider>(
      std::move(app), executor,
      [&main, executor] { return std::make_shared<CalculatorViewProvider>(main, executor); });
  auto viewModel =
      ChatViewModel::create(std::move(provider), ChatConfiguration::chatBot(), main, executor);
  chatView_ = new ChatView(std::move(viewModel), this);
  chatView_->setObjectName(QStringLiteral("chatView"));
  setCentralWidget(chatView_);
  setWindowTitle(chatView_->windowTitle());
  resize(520, 680);
}

}  // namespace halvex::demo
