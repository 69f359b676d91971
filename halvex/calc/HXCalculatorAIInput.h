#pragma once

namespace halvex {

// Marks an engine input that a language model can fill in.
class HXCalculatorAIInput {
 public:
  virtual ~HXCalculatorAIInput() = default;
};

}  // namespace halvex
