#include "halvex/ui/HXNumberTextField.h"

#include <QFocusEvent>
#include <QShowEvent>
#include <QTimer>
#include <QValidator>
#include <charconv>
#include <cmath>
#include <string>

#include "halvex/calc/MyNumberFormatter.h"
#include "halvex/calc/NumberEntry.h"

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

// Lets through only edits that leave a number being typed, so that a stray
// letter or a digit a double cannot hold is not taken at all rather than
// turning the number into something the user did not type.
class NumberEntryValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& /*position*/) const override {
    return NumberEntry::read(input.toStdString()) ? Acceptable : Invalid;
  }
};

}  // namespace

HXNumberTextField::HXNumberTextField(const QString& title, Binding value, int fractionDigits,
                                     QWidget* parent)
    : QLineEdit(parent),
      value_(std::move(value)),
      fractionDigits_(fractionDigits),
      lastValue_(value_.get()) {
  setPlaceholderText(title);
  setValidator(new NumberEntryValidator(this));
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
  const auto entry = NumberEntry::read(edited.toStdString());
  // The validator lets no other edit through.
  if (!entry) return;
  setText(QString::fromStdString(entry->text));
  moveCaretToEnd();
  // The edit already shows as typed: the number coming back from the owner
  // must not rewrite it, or a lone "-" would turn into "0" and the next digit
  // would be read without its sign. With fraction digits a complete number is
  // still shown again from the value ("1" as "1.0").
  if (fractionDigits_ == 0 || entry->partial) lastValue_ = entry->value;
  value_.set(entry->value);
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
