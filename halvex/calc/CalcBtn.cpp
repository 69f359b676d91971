/*
 * Maps a keypad key to its label and back, and to the input kind and key press built from it, with
 * one label table serving both directions.
 */
#include "halvex/calc/CalcBtn.h"

#include <array>
#include <string>

namespace halvex {

namespace {

// Indexed by Value, so the order must follow the enum: divide is 12, and entry 12 is "÷".
constexpr std::array<std::string_view, CalcBtn::kCount> kRawValues = {
    "0", "1", "2", "3", "4",  "5", "6", "7", "8",   "9", "+",
    "-", "÷", "x", "=", "AC", "C", ".", "%", "TIP", "±", "⌫",
};

}  // namespace

std::optional<CalcBtn> CalcBtn::fromRawValue(std::string_view rawValue) {
  for (int i = 0; i < kCount; ++i) {
    // Compared byte for byte, so "x" finds multiply and "X" finds nothing.
    if (kRawValues[i] == rawValue) return CalcBtn(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::string_view CalcBtn::rawValue() const { return kRawValues[value_]; }

HXInputType CalcBtn::toInputType() const {
  switch (value_) {
    case add:
    case minus:
    case divide:
    case multiply:
      return HXInputType::op;
    case equal:
      return HXInputType::execute;
    case allclear:
      return HXInputType::allClear;
    case clear:
      return HXInputType::clear;
    case decimal:
      return HXInputType::dp;
    case percent:
      return HXInputType::percent;
    case tip:
      return HXInputType::tip;
    case negative:
      return HXInputType::negative;
    case back:
      return HXInputType::back;
    // The ten digits end here, and so would a new enumerator left without a case.
    default:
      return HXInputType::num;
  }
}

HXInputKey CalcBtn::inputKey() const { return HXInputKey{toInputType(), std::string(rawValue())}; }

}  // namespace halvex
