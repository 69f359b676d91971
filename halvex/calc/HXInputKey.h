#pragma once

#include <string>

#include "halvex/calc/HXInputType.h"

namespace halvex {

// One key press. strValue is the key's label and is used as data: the digit
// appended for num, the operator for op, the unary operator for negative and
// percent. Plain value.
struct HXInputKey {
  HXInputType inputType = HXInputType::none;
  std::string strValue;

  friend bool operator==(const HXInputKey&, const HXInputKey&) = default;
};

}  // namespace halvex
