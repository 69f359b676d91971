#include "halvex/ui/ChatBotInputView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "halvex/ui/ChatResources.h"
#include "halvex/ui/WrappedText.h"

namespace halvex {

namespace {

constexpr int kIconSize = 32;
constexpr int kEditorRadius = 20;
constexpr int kEditorPadding = 8;
constexpr int kEditorBorder = 1;

QToolButton* makeIconButton(const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setIconSize(QSize(kIconSize, kIconSize));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

ChatBotInputView::ChatBotInputView(std::shared_ptr<ChatViewModel> vm, std::function<void()> onSend,
                                   std::function<void()> onStop, QWidget* parent)
    : QWidget(parent), vm_(std::move(vm)), onSend_(std::move(onSend)), onStop_(std::move(onStop)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(12);

  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(QStringLiteral("messageEditor"));
  editor_->setPlaceholderText(QStringLiteral("Message"));
  editor_->setTabChangesFocus(true);
  editor_->setStyleSheet(
      QStringLiteral("QPlainTextEdit#messageEditor { border: %3px solid gray; border-radius: %1px;"
                     " padding: %2px; background: palette(base); }")
          .arg(kEditorRadius)
          .arg(kEditorPadding)
          .arg(kEditorBorder));
  // The padding alone keeps the text off the rounded border.
  editor_->document()->setDocumentMargin(0);
  editor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row->addWidget(editor_, 1);

  sendButton_ = makeIconButton(QStringLiteral("sendButton"), this);
  sendButton_->setToolTip(QStringLiteral("Send"));
  stopButton_ = makeIconButton(QStringLiteral("stopButton"), this);
  stopButton_->setToolTip(QStringLiteral("Stop"));
  row->addWidget(sendButton_);
  row->addWidget(stopButton_);

  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    updateTextHeight();
    updateButtons();
  });
  connect(sendButton_, &QToolButton::clicked, this, [this] {
    if (onSend_) onSend_();
    editor_->clearFocus();
  });
  connect(stopButton_, &QToolButton::clicked, this, [this] {
    if (onStop_) onStop_();
  });
  stateConnection_ = vm_->onSessionStateChanged([this] { updateButtons(); });

  editor_->setFixedHeight(minHeight);
  updateButtons();
}

QString ChatBotInputView::text() const { return editor_->toPlainText(); }

void ChatBotInputView::setText(const QString& text) {
  if (text != editor_->toPlainText()) editor_->setPlainText(text);
}

void ChatBotInputView::updateTextHeight() {
  // Measured as the editor lays it out: in its font, at its own text width,
  // breaking inside a word too long for a line.
  const QSizeF measured =
      WrappedText::measure(editor_->toPlainText(), editor_->font(), textWidth());
  const int lines = static_cast<int>(std::ceil(measured.height()));
  textHeight_ = lines + 2 * kEditorPadding;
  // The padding and border around the text, and the one pixel beyond its
  // last line that the editor wants before it counts that line as in view.
  const int frame = 2 * (kEditorPadding + kEditorBorder) + 1;
  editor_->setFixedHeight(std::min(maxHeight, std::max(lines + frame, minHeight)));
  // At the cap the editor scrolls; the line being typed stays in view.
  editor_->ensureCursorVisible();
}

int ChatBotInputView::textWidth() const {
  // Worked out from the editor's width, which its layout sets at once, rather
  // than read from its viewport, which follows only once the editor is shown.
  // The scroll bar, while shown, takes its share.
  int width = editor_->width() - 2 * (kEditorPadding + kEditorBorder);
  if (editor_->verticalScrollBar()->isVisibleTo(editor_))
    width -= editor_->verticalScrollBar()->sizeHint().width();
  return std::max(1, width);
}

void ChatBotInputView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateTextHeight();
}

void ChatBotInputView::updateButtons() {
  const bool waiting = !vm_->configuration().canSendMessageBeforeReceivingResponse &&
                       vm_->sessionState() == ChatSessionState::waitingForResponse;
  const bool empty = editor_->toPlainText().isEmpty();
  const QColor tint = empty ? QColor(Qt::gray) : QColor(Qt::blue);
  stopButton_->setVisible(waiting);
  sendButton_->setVisible(!waiting);
  sendButton_->setEnabled(!empty);
  sendButton_->setIcon(QIcon(chatIcon(QStringLiteral("send"), tint, kIconSize)));
  stopButton_->setIcon(QIcon(chatIcon(QStringLiteral("stop"), tint, kIconSize)));
}

}  // namespace halvex
