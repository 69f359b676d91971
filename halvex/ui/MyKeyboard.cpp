/*
 * Draws the calculator's keypad and keeps it in step with a shared view model. A click sends the
 * button's input key to the delegate; results come back through onUpdateValue() and
 * onHighlightOperation(), which only write to the view model. Its change notice makes each
 * KeypadView refresh the labels and colours of its existing buttons. Positions and sizes are
 * handled separately, on resize, by keySide() and layoutKeys().
 */
#include "halvex/ui/MyKeyboard.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <array>
#include <vector>

#include "halvex/calc/MyAutomata.h"
#include "halvex/ui/Theme.h"

namespace halvex {

namespace {

constexpr double kMaxKeySide = 100;

QColor keyColour(CalcBtn key, const AppColors& colours) {
  switch (key.value()) {
    case CalcBtn::add:
    case CalcBtn::minus:
    case CalcBtn::divide:
    case CalcBtn::multiply:
    case CalcBtn::equal:
      return colours.buttonOperatorColor;
    case CalcBtn::allclear:
    case CalcBtn::clear:
    case CalcBtn::percent:
    case CalcBtn::tip:
    case CalcBtn::negative:
      return colours.buttonFunctionColor;
    default:
      return colours.buttonColor;
  }
}

// One square key. Its colours live in its palette (Button behind,
// ButtonText for the label) so that what is drawn can be inspected.
class KeyButton final : public QAbstractButton {
 public:
  KeyButton(CalcBtn key, QWidget* parent) : QAbstractButton(parent), key_(key) {
    // Clicking a key leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setKey(key);
  }

  CalcBtn key() const { return key_; }
  // Also used on live buttons, since refresh() may put another key in the same place. The text set
  // here is what fitLabel() measures and what refresh() compares with the highlighted operation,
  // so it must be set before restyle().
  void setKey(CalcBtn key) {
    key_ = key;
    setText(
        QString::fromUtf8(key.rawValue().data(), static_cast<qsizetype>(key.rawValue().size())));
    setObjectName("key " + text());
  }

  void restyle(const Theme& theme, bool highlighted) {
    const QColor colour = keyColour(key_, theme.colors);
    QPalette colours = palette();
    // Highlighting swaps the two colours, so the label stays readable against its background.
    colours.setColor(QPalette::Button, highlighted ? theme.colors.buttonTextColor : colour);
    colours.setColor(QPalette::ButtonText, highlighted ? colour : theme.colors.buttonTextColor);
    setPalette(colours);
    // Kept at the theme's size, apart from the shrunken font() in use, so that a key that grows
    // again gets its larger label back.
    labelFont_ = theme.typography.buttonLabel;
    fitLabel();
    update();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    fitLabel();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const double radius = area.width() / 3;
    QPainterPath shape;
    shape.addRoundedRect(area, radius, radius);
    QColor background = palette().color(QPalette::Button);
    if (isDown()) background = background.lighter(130);
    painter.fillPath(shape, background);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter, text());
  }

 private:
  // The theme's label font, made smaller on keys too small for it: the label
  // keeps inside the rounded corners (0.7 of the side across, under half of it
  // high) whatever the keypad's size.
  void fitLabel() {
    const int side = std::min(width(), height());
    QFont fitted = labelFont_;
    // pixelSize() is -1 for a font set in points; QFontInfo then gives the pixels it resolves to.
    int pixels =
        labelFont_.pixelSize() > 0 ? labelFont_.pixelSize() : QFontInfo(labelFont_).pixelSize();
    // On a key of side 40 the label is at most 18 pixels high, then shrinks a pixel at a time
    // until it is no wider than 28. Both steps stop at 1, because a pixel size of 0 is not valid.
    pixels = std::min(pixels, std::max(1, static_cast<int>(side * kLabelHeightShare)));
    fitted.setPixelSize(pixels);
    while (pixels > 1 && QFontMetrics(fitted).horizontalAdvance(text()) > side * kLabelWidthShare) {
      fitted.setPixelSize(--pixels);
    }
    setFont(fitted);
  }

  static constexpr double kLabelHeightShare = 0.45;
  static constexpr double kLabelWidthShare = 0.7;

  CalcBtn key_;
  QFont labelFont_;
};

// The keypad widget: twenty keys laid out as the view model's rows, centred
// in whatever space it is given.
class KeypadView final : public QWidget {
 public:
  KeypadView(std::shared_ptr<MyKeyboardViewModel> vm, HXKeyboardEventDelegate* delegate)
      : vm_(std::move(vm)), delegate_(delegate) {
    setObjectName("keypad");
    setMinimumSize(4 * 40 + 3 * static_cast<int>(MyKeyboard::kSpacing),
                   5 * 40 + 4 * static_cast<int>(MyKeyboard::kSpacing));
    for (const auto& row : vm_->keyRows()) {
      for (CalcBtn key : row) {
        auto* button = new KeyButton(key, this);
        // The key is read at click time rather than captured, so a button whose key was changed by
        // refresh() sends the new one. The delegate is held as a plain pointer and must outlive
        // this widget.
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { delegate_->onKeyPressed(button->key().inputKey()); });
        keys_.push_back(button);
      }
    }
    // Whichever field changed, everything is refreshed.
    subscription_ = vm_->observe([this](MyKeyboardViewModel::Field) { refresh(); });
    refresh();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    layoutKeys();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange) refresh();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // The keypad is constructed without a parent, so the theme is looked up again once it is shown
    // in its place.
    refresh();
  }

 private:
  void refresh() {
    const Theme theme = Theme::of(this);
    const auto rows = vm_->keyRows();
    const QString highlighted = QString::fromStdString(vm_->currentHighlightedOperation());
    std::size_t at = 0;
    for (const auto& row : rows) {
      for (CalcBtn key : row) {
        // Buttons are matched to keys by running index, without a bounds check: keyRows() must
        // never return more keys than it did at construction.
        KeyButton* button = keys_[at++];
        button->setKey(key);
        button->restyle(theme, !highlighted.isEmpty() && button->text() == highlighted);
      }
    }
  }

  void layoutKeys() {
    const double spacing = MyKeyboard::kSpacing;
    const double side = MyKeyboard::keySide(size(), spacing);
    const double width = 4 * side + 3 * spacing;
    const double height = 5 * side + 4 * spacing;
    const double left = (this->width() - width) / 2;
    const double top = (this->height() - height) / 2;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      // Relies on keys_ being filled row by row, four to a row: index 6 lands in column 2, row 1.
      const double x = left + static_cast<double>(i % 4) * (side + spacing);
      const double y = top + static_cast<double>(i / 4) * (side + spacing);
      keys_[i]->setGeometry(QRectF(x, y, side, side).toRect());
    }
  }

  std::shared_ptr<MyKeyboardViewModel> vm_;
  HXKeyboardEventDelegate* delegate_;
  std::vector<KeyButton*> keys_;
  // Declared last, so it is destroyed first, while vm_ and keys_ still exist.
  MyKeyboardViewModel::Changes::Subscription subscription_;
};

}  // namespace

MyKeyboard::MyKeyboard(HXKeyboardEventDelegate& delegate, std::shared_ptr<HXAutomata> automata)
    : delegate_(&delegate), automata_(std::move(automata)) {}

void MyKeyboard::onUpdateValue(const std::string& value, const HXAutomataState& state) {
  const auto* known = dynamic_cast<const MyAutomata::State*>(&state);
  // A state of any other type drops the whole update, including the value.
  if (known == nullptr) return;
  viewModel_->setCurrentValue(value);
  viewModel_->setCurrentState(*known);
  // The comparison is on the text, so only exactly "0" offers all-clear; "0." already counts as
  // something to clear.
  viewModel_->setCurrentClearOption(value != "0" ? CalcBtn::clear : CalcBtn::allclear);
}

void MyKeyboard::onHighlightOperation(const std::optional<HXInputKey>& op) {
  // An empty string stands for no highlight; refresh() checks for it before comparing labels.
  viewModel_->setCurrentHighlightedOperation(op ? op->strValue : std::string());
}

// Views from repeated calls share one view model and so show the same state.
QWidget* MyKeyboard::keyboardView() { return new KeypadView(viewModel_, delegate_); }

double MyKeyboard::keySide(QSizeF viewSize, double spacing) {
  const double w = viewSize.width();
  const double h = viewSize.height();
  // 1.25 is five rows over four columns, so the tighter direction decides. At 400 by 400 with
  // spacing 10, the side is (400 - 50) / 5 = 70 and the grid 310 by 390, centred at (45, 5). One
  // spacing more than there are gaps is taken off, which leaves that margin. The clamp turns a
  // negative side, from a view smaller than its spacing, into 0; a zero width takes the second
  // branch and ends there too.
  const double side = h / w < 1.25 ? (h - 5 * spacing) / 5 : (w - 4 * spacing) / 4;
  return std::clamp(side, 0.0, kMaxKeySide);
}

}  // namespace halvex
