#include "examples/halvex-demo/KeypadDisplay.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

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
    tape_->setStyleSheet(QString("QListWidget { background: transparent; color: %1; }")
                             .arg(theme.colors.textSecondary.name()));
    value_ = new QLabel(this);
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
    tape_->scrollToBottom();
  }

  KeypadDisplay& display_;
  QLabel* value_;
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
