#pragma once

#include <QWidget>
#include <boost/signals2/connection.hpp>
#include <cstddef>
#include <memory>

#include "halvex/chat/ChatViewModel.h"

namespace halvex {

class ChatBotInputView;
class LazyMessageColumn;

// The chat screen: the conversation of a ChatViewModel as a scrolling column of
// message bubbles above the input bar. Each appended message scrolls to the
// bottom; clearing does not scroll. The window title is "Chat"; hosts place the
// view in a window of their own.
//
// UI thread only; shares ownership of the view model.
class ChatView : public QWidget {
 public:
  static constexpr const char* bottomAnchorID = "bottomAnchor";

  explicit ChatView(std::shared_ptr<ChatViewModel> vm, QWidget* parent = nullptr);

  const std::shared_ptr<ChatViewModel>& viewModel() const { return viewModel_; }
  LazyMessageColumn* messageList() const { return list_; }
  ChatBotInputView* inputView() const { return input_; }

  // The text being typed.
  QString messageText() const;
  // Sends the typed text as it stands (untrimmed) and empties the editor; text
  // that is only white space and line breaks is not sent and stays.
  void sendCurrentText();

 private:
  void onMessagesChanged();

  std::shared_ptr<ChatViewModel> viewModel_;
  LazyMessageColumn* list_;
  ChatBotInputView* input_;
  std::size_t shownCount_ = 0;
  boost::signals2::scoped_connection messagesConnection_;
};

}  // namespace halvex
