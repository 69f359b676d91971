#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "halvex/lm/CompoundingIntentInput.h"
#include "halvex/lm/CompoundingIntentOutput.h"
#include "halvex/lm/LMSessionTool.h"
#include "halvex/lm/Tool.h"

namespace halvex {

// The tool through which the model hands over the values it read from a
// compounding question. It settles the calculation mode by fixed rules on
// which values are present (a number is present when given and not zero) and
// refuses with CompoundingIntentError::insufficientVariables naming the
// missing value. Holds only constant texts; calls are independent and may run
// on any thread.
class CompoundingIntentTool
    : public lm::TypedTool<CompoundingIntentInput, CompoundingIntentOutput, LMSessionTool> {
 public:
  CompoundingIntentTool();

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  std::string sessionPrompt() const override { return sessionPrompt_; }

  using TypedTool::call;
  boost::asio::awaitable<CompoundingIntentOutput> call(CompoundingIntentInput arguments) override;

  // Step 1: the arguments with the calculation mode the rules settle on.
  static CompoundingIntentInput refine(CompoundingIntentInput arguments);
  // Both steps: the tool's result, or the refusal it throws.
  static CompoundingIntentOutput determine(CompoundingIntentInput arguments);

 private:
  const std::string name_;
  const std::string description_;
  const std::string sessionPrompt_;
};

}  // namespace halvex
