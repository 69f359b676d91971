#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "halvex/calc/HXInputKey.h"
#include "halvex/calc/HXInputType.h"

namespace halvex {

// A key of the four-function keypad, identified by its label (raw text).
// Plain value; equality and hash follow the label.
class CalcBtn {
 public:
  enum Value {
    zero,
    one,
    two,
    three,
    four,
    five,
    six,
    seven,
    eight,
    nine,
    add,       // "+"
    minus,     // "-"
    divide,    // "÷"
    multiply,  // "x", the letter
    equal,     // "="
    allclear,  // "AC"
    clear,     // "C"
    decimal,   // "."
    percent,   // "%"
    tip,       // "TIP"
    negative,  // "±"
    back,      // "⌫"
  };
  static constexpr int kCount = back + 1;

  constexpr CalcBtn(Value value) : value_(value) {}  // NOLINT: implicit by design

  // The key whose label is exactly `rawValue`; none for any other text.
  static std::optional<CalcBtn> fromRawValue(std::string_view rawValue);

  constexpr Value value() const { return value_; }
  // The label as UTF-8 text, e.g. "÷" or "AC".
  std::string_view rawValue() const;
  HXInputType toInputType() const;
  // The press of this key: its input kind with its label.
  HXInputKey inputKey() const;

  friend constexpr bool operator==(CalcBtn, CalcBtn) = default;

 private:
  Value value_;
};

}  // namespace halvex

template <>
struct std::hash<halvex::CalcBtn> {
  std::size_t operator()(halvex::CalcBtn button) const noexcept {
    return std::hash<int>{}(static_cast<int>(button.value()));
  }
};
