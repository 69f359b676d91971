#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "halvex/calc/ContributionFrequency.h"
#include "halvex/calc/HXCalculatorOutput.h"
#include "halvex/calc/ValueOverTime.h"

namespace halvex {

// The compounding engine's result: the plan's quantities as used or solved
// for. Plain value.
class CompoundingCalculatorOutput : public HXCalculatorOutput {
 public:
  CompoundingCalculatorOutput(double principal, double rateAnnual, double regularContributionAmount,
                              std::int64_t totalNumOfContribution,
                              ContributionFrequency contributionFrequency, double futureValue,
                              double timeInYears,
                              std::optional<std::vector<ValueOverTime>> valueOverTime)
      : principal(principal),
        rateAnnual(rateAnnual),
        regularContributionAmount(regularContributionAmount),
        totalNumOfContribution(totalNumOfContribution),
        contributionFrequency(contributionFrequency),
        futureValue(futureValue),
        timeInYears(timeInYears),
        valueOverTime(std::move(valueOverTime)) {}

  double principal;
  double rateAnnual;  // a fraction: 0.055 for 5.5 %
  double regularContributionAmount;
  std::int64_t totalNumOfContribution;  // contributions per year × years, truncated
  ContributionFrequency contributionFrequency;
  double futureValue;
  double timeInYears;
  // Set (possibly empty) by the forward computation, absent from backward solutions.
  std::optional<std::vector<ValueOverTime>> valueOverTime;
};

}  // namespace halvex
