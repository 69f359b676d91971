#include "examples/halvex-demo/KeypadDisplay.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "halvex/ui/FittedLabel.h"
#include "halvex/ui/Theme.h"

namespace halvex::demo {

namespace {

// The widget of one view(): reads the display whenever it changes.
class KeypadScreen final : public QWidget {
 public:
  KeypadScreen(KeypadDisplay& display, Observers<>& changes) : display_(display) {
    const Theme theme = Theme::of(this);
    tape_ = new QListWidget(this);
    tape_->setObjectName("tape");
    tape_->setFrameShape(QFrame::NoFrame);
    tape_->setFocusPolicy(Qt::NoFocus);
    tape_->setFont(theme.typography.body);
    // Pixel steps let the newest line sit whole at the bottom; the scroll bar
    // is drawn in the tape's own colours, not the light default that glares on
    // the dark screen.
    tape_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A long calculation wraps onto a second line instead of needing a
    // sideways scroll bar.
    tape_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tape_->setWordWrap(true);
    tape_->setStyleSheet(
        QString("QListWidget { background: transparent; color: %1; }"
                "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                "QScrollBar::handle:vertical { background: %2; border-radius: 4px;"
                " min-height: 24px; }"
                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                " { background: transparent; }")
            .arg(theme.colors.textSecondary.name(), theme.colors.buttonColor.name()));
    // A long number is drawn smaller or cut rather than widening the window.
    value_ = new FittedLabel(this);
    value_->setObjectName("keypadValue");
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setFont(theme.typography.displayLarge);
    value_->setStyleSheet(QString("color: %1;").arg(theme.colors.textPrimary.name()));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tape_, 1);
    layout->addWidget(value_);
    subscription_ = changes.subscribe([this] { refresh(); });
    refresh();
  }

 private:
  void refresh() {
    value_->setText(QString::fromStdString(display_.value()));
    tape_->clear();
    for (const std::string& line : display_.tape()) tape_->addItem(QString::fromStdString(line));
    // Laid out now, so that the bottom scrolled to includes the new lines.
    tape_->doItemsLayout();
    tape_->scrollToBottom();
  }

  KeypadDisplay& display_;
  FittedLabel* value_;
  QListWidget* tape_;
  Observers<>::Subscription subscription_;
};

}  // namespace

void KeypadDisplay::onUpdateValue(const std::string& value) {
  value_ = value;
  changes_.notify();
}

void KeypadDisplay::onReset() {
  value_ = "0";
  changes_.notify();
}

void KeypadDisplay::setTape(std::vector<std::string> lines) {
  tape_ = std::move(lines);
  changes_.notify();
}

QWidget* KeypadDisplay::view() { return new KeypadScreen(*this, changes_); }

}  // namespace halvex::demo
