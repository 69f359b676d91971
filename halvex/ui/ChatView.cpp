/*
 * Joins the message column and the input bar to one view model. Typed text goes through
 * sendCurrentText() to the model, and the model's change signal comes back to onMessagesChanged(),
 * which updates the column. shownCount_ holds how many messages the column has been given, so that
 * growth appends only the new ones.
 */
#include "halvex/ui/ChatView.h"

#include <QVBoxLayout>
#include <chrono>

#include "halvex/ui/ChatBotInputView.h"
#include "halvex/ui/LazyMessageColumn.h"

namespace halvex {

ChatView::ChatView(std::shared_ptr<ChatViewModel> vm, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(vm)) {
  setWindowTitle(QStringLiteral("Chat"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  list_ = new LazyMessageColumn(this);
  list_->setObjectName(QStringLiteral("messageList"));
  column->addWidget(list_, 1);

  input_ = new ChatBotInputView(
      viewModel_, [this] { sendCurrentText(); }, [this] { viewModel_->stopResponse(); }, this);
  input_->setObjectName(QStringLiteral("inputView"));
  column->addWidget(input_);

  list_->reset(viewModel_->messages());
  shownCount_ = viewModel_->messages().size();
  messagesConnection_ = viewModel_->onMessagesChanged([this] { onMessagesChanged(); });
}

QString ChatView::messageText() const { return input_->text(); }

void ChatView::sendCurrentText() {
  const QString text = input_->text();
  if (text.trimmed().isEmpty()) return;
  ChatMessage message(text.toStdString(), true, std::chrono::system_clock::now());
  // The editor is emptied first, so whatever send() sets off already finds the sent text gone.
  input_->setText(QString());
  viewModel_->send(std::move(message));
}

void ChatView::onMessagesChanged() {
  const auto& messages = viewModel_->messages();
  // With 3 shown and 5 in the model, indexes 3 and 4 are appended; an equal count falls through to
  // the full reset.
  if (messages.size() > shownCount_) {
    for (std::size_t i = shownCount_; i < messages.size(); ++i) list_->append(messages[i]);
    shownCount_ = messages.size();
    list_->scrollToBottom();
    return;
  }
  // Shrinking (clearing) shows the new list where it stands, without scrolling.
  list_->reset(messages);
  shownCount_ = messages.size();
}

}  // namespace halvex
