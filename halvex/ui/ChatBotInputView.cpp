#include "halvex/ui/ChatBotInputView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cmath>

#include "halvex/ui/ChatResources.h"

namespace halvex {

namespace {

constexpr int kIconSize = 32;
constexpr int kEditorRadius = 20;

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
      QStringLiteral("QPlainTextEdit#messageEditor { border: 1px solid gray; border-radius: %1px;"
                     " padding: 4px 8px; background: palette(base); }")
          .arg(kEditorRadius));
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
  // Measured as one block of wrapping text in the 17-pixel system font at a width
  // tied to the screen rather than to the editor, so the editor's height does not
  // depend on the window's.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int width = screen ? screen->geometry().width() - 100 : 700;
  QFont font = QApplication::font();
  font.setPixelSize(17);
  const QRectF measured = QFontMetricsF(font).boundingRect(
      QRectF(0, 0, std::max(1, width), INT_MAX), Qt::TextWordWrap, editor_->toPlainText());
  textHeight_ = static_cast<int>(std::ceil(measured.height())) + 16;
  editor_->setFixedHeight(std::min(maxHeight, std::max(textHeight_, minHeight)));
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
