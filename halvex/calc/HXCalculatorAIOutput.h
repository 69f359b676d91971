#pragma once

namespace halvex {

// Marks an engine output that can be handed to a language model.
class HXCalculatorAIOutput {
 public:
  virtual ~HXCalculatorAIOutput() = default;
};

}  // namespace halvex
