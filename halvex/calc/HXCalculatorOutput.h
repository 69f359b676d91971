#pragma once

namespace halvex {

// What a calculator engine gives back. Callers recognise the engine's output
// type with dynamic_cast.
class HXCalculatorOutput {
 public:
  virtual ~HXCalculatorOutput() = default;
};

}  // namespace halvex
