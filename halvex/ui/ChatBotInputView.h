#pragma once

#include <QWidget>
#include <boost/signals2/connection.hpp>
#include <functional>
#include <memory>

#include "halvex/chat/ChatViewModel.h"

class QPlainTextEdit;
class QToolButton;

namespace halvex {

// The chat's input bar: a text editor that grows with its text from 44 to 100
// pixels, with the placeholder "Message" while empty, and beside it the send
// button or, while a turn-by-turn chat waits for its answer, the stop button.
// The text is measured as the editor wraps it, at the editor's own width and
// inside words too long for a line; it sits 8 pixels inside the editor's
// rounded border, and at the cap the line being typed stays in view.
//
// UI thread only; shares ownership of the view model and follows its session
// state. The actions are the host's: send is offered only for non-empty text
// and takes the keyboard focus from the editor after running.
class ChatBotInputView : public QWidget {
 public:
  static constexpr int minHeight = 44;
  static constexpr int maxHeight = 100;

  ChatBotInputView(std::shared_ptr<ChatViewModel> vm, std::function<void()> onSend,
                   std::function<void()> onStop = nullptr, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);

  // The measured text height plus the padding above and below, before
  // clamping (starts at 44).
  int textHeight() const { return textHeight_; }

  // Children by object name, for hosts and tests: "messageEditor", "sendButton",
  // "stopButton" (only one of the two buttons is visible).
  QPlainTextEdit* editor() const { return editor_; }
  QToolButton* sendButton() const { return sendButton_; }
  QToolButton* stopButton() const { return stopButton_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateTextHeight();
  int textWidth() const;
  void updateButtons();

  std::shared_ptr<ChatViewModel> vm_;
  std::function<void()> onSend_;
  std::function<void()> onStop_;
  QPlainTextEdit* editor_;
  QToolButton* sendButton_;
  QToolButton* stopButton_;
  int textHeight_ = minHeight;
  boost::signals2::scoped_connection stateConnection_;
};

}  // namespace halvex
