#include "halvex/ui/HXNumberTextField.h"

#include <QFocusEvent>
#include <QShowEvent>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <string>

#include "halvex/calc/CLocaleNumber.h"
#include "halvex/calc/LocaleNumberFormat.h"
#include "halvex/calc/MyNumberFormatter.h"

namespace halvex {

namespace {

// The shortest text that reads back as `value`: plain decimals with at least
// one fraction digit ("5.0", "1234.5") between 1e-4 and 2^53, exponent form
// ("1e-05", "1.5e+20") outside.
std::string shortestText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude <= 9007199254740992.0);
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  if (plain && text.find('.') == std::string::npos) text += ".0";
  return text;
}

void removeAll(std::string& text, const std::string& piece) {
  if (piece.empty()) return;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

}  // namespace

HXNumberTextField::HXNumberTextField(const QString& title, Binding value, int fractionDigits,
                                     QWidget* parent)
    : QLineEdit(parent),
      value_(std::move(value)),
      fractionDigits_(fractionDigits),
      lastValue_(value_.get()) {
  setPlaceholderText(title);
  connect(this, &QLineEdit::textEdited, this, &HXNumberTextField::onTextEdited);
}

QString HXNumberTextField::displayText(double value, int fractionDigits) {
  std::string text = shortestText(value);
  if (fractionDigits == 0 && text.ends_with(".0")) removeAll(text, ".0");
  removeAll(text, ",");
  return QString::fromStdString(MyNumberFormatter::format(text));
}

void HXNumberTextField::updateText(double value) {
  setText(displayText(value, fractionDigits_));
  moveCaretToEnd();
}

void HXNumberTextField::boundValueChanged() {
  const double value = value_.get();
  // Compared as a change notice would be: NaN never equals itself.
  if (value == lastValue_) return;
  lastValue_ = value;
  updateText(value);
}

void HXNumberTextField::onTextEdited(const QString& edited) {
  if (edited.isEmpty()) return;
  std::string typed = edited.toStdString();
  removeAll(typed, LocaleNumberFormat::groupingSeparator());
  setText(QString::fromStdString(MyNumberFormatter::format(typed)));
  moveCaretToEnd();
  value_.set(parseCLocaleNumber(LocaleNumberFormat::withPointAsSeparator(typed)).value_or(0));
  // The owner normally reports the new number itself; this covers bindings
  // that do not.
  boundValueChanged();
}

void HXNumberTextField::moveCaretToEnd() {
  deselect();
  setCursorPosition(static_cast<int>(text().size()));
}

void HXNumberTextField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // A click places the caret after focus-in; the end wins afterwards.
  moveCaretToEnd();
  QTimer::singleShot(0, this, [this] {
    if (hasFocus()) moveCaretToEnd();
  });
}

void HXNumberTextField::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  if (event->spontaneous()) return;
  const double value = value_.get();
  lastValue_ = value;
  if (value != 0) updateText(value);
}

}  // namespace halvex
