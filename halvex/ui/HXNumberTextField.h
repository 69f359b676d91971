#pragma once

#include <QLineEdit>
#include <QString>
#include <functional>

namespace halvex {

// A text field bound to a number. It shows the number as
// MyNumberFormatter text in the current locale (grouped integer digits,
// the typed fraction kept), keeps the caret at the end, and writes every
// edit back:
// - gaining focus puts the caret at the end;
// - a user edit is read as a NumberEntry (the locale's grouping separators
//   removed, its decimal separator read as the point): an edit it refuses
//   (a letter, a digit beyond 15 significant ones) is not taken; any other
//   is shown formatted, partial entries ("-", "0.") as typed, and sets the
//   number; an emptied field or a partial entry sets 0;
// - a change of the number from outside (reported with boundValueChanged())
//   rewrites the text from the number: shortest decimal form ("5.0",
//   "1234.5", "1e-05"), without ".0" when fractionDigits is 0, formatted;
// - when shown, a number other than 0 is written into the text the same way,
//   while 0 leaves the text empty so that the title shows.
//
// UI thread only. The binding's functions must stay callable for the
// field's lifetime.
class HXNumberTextField : public QLineEdit {
 public:
  struct Binding {
    std::function<double()> get;
    std::function<void(double)> set;
  };

  HXNumberTextField(const QString& title, Binding value, int fractionDigits,
                    QWidget* parent = nullptr);

  // Tell the field that the bound number may have changed; it rewrites its
  // text only when the number differs from the one it last saw.
  void boundValueChanged();
  // Rewrites the text from `value` (the outside-change reaction above).
  void updateText(double value);

  int fractionDigits() const { return fractionDigits_; }

  // The text the field shows for `value`, without showing it.
  static QString displayText(double value, int fractionDigits);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void onTextEdited(const QString& text);
  void moveCaretToEnd();

  Binding value_;
  int fractionDigits_;
  double lastValue_;
};

}  // namespace halvex
