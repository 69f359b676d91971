#pragma once

namespace halvex {

// What a calculator engine takes. Engines recognise their own input types
// with dynamic_cast.
class HXCalculatorInput {
 public:
  virtual ~HXCalculatorInput() = default;
};

}  // namespace halvex
