#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "halvex/calc/CompoundingCalculatorInput.h"
#include "halvex/calc/CompoundingCalculatorOutput.h"
#include "halvex/lm/CompoundingGuideResult.h"
#include "halvex/lm/CompoundingIntentOutput.h"
#include "halvex/lm/LMSessionTool.h"
#include "halvex/lm/Tool.h"

namespace halvex {

// The tool through which the model gets a compound-interest result computed:
// the settled question becomes an engine input, a fresh engine computes it,
// and the result goes back as a CompoundingGuideResult. Any failure of the
// calculation is CompoundingCalculationError::UnknownError("Calculation
// error", engine input); the engine's own error is not passed on. Holds only
// constant texts; calls are independent and may run on any thread.
class CompoundingCalcTool
    : public lm::TypedTool<CompoundingIntentOutput, CompoundingGuideResult, LMSessionTool> {
 public:
  CompoundingCalcTool();

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  std::string sessionPrompt() const override { return sessionPrompt_; }

  using TypedTool::call;
  boost::asio::awaitable<CompoundingGuideResult> call(CompoundingIntentOutput arguments) override;

  // The engine's input for these arguments. A rate below 1 is taken for a
  // fraction and becomes a percentage; a rate that is not above 0 is absent.
  static CompoundingCalculatorInput engineInput(const CompoundingIntentOutput& arguments);
  // The result the model reads (the rate as a fraction).
  static CompoundingGuideResult guideResult(const CompoundingCalculatorOutput& output,
                                            const CompoundingCalculatorInput& input);

 private:
  const std::string name_;
  const std::string description_;
  const std::string sessionPrompt_;
};

}  // namespace halvex
