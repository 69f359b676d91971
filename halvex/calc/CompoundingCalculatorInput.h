#pragma once

#include <optional>

#include "halvex/calc/CompoundingCalculationMode.h"
#include "halvex/calc/CompoundingFrequency.h"
#include "halvex/calc/ContributionFrequency.h"
#include "halvex/calc/HXCalculatorInput.h"

namespace halvex {

// A savings plan for the compounding engine. Plain value.
class CompoundingCalculatorInput : public HXCalculatorInput {
 public:
  CompoundingCalculatorInput(CompoundingCalculationMode mode, std::optional<double> principal,
                             std::optional<double> timeInYears, std::optional<double> rateAnnual,
                             std::optional<double> contribution,
                             CompoundingFrequency compoundingFrequency,
                             ContributionFrequency contributionFrequency, double futureValue,
                             bool includesValueOverTime)
      : mode(mode),
        principal(principal),
        timeInYears(timeInYears),
        rateAnnual(rateAnnual),
        contribution(contribution),
        compoundingFrequency(compoundingFrequency),
        contributionFrequency(contributionFrequency),
        futureValue(futureValue),
        includesValueOverTime(includesValueOverTime) {}

  CompoundingCalculationMode mode;
  std::optional<double> principal;     // starting amount; absent counts as 0
  std::optional<double> timeInYears;   // fractions allowed; absent counts as 0
  std::optional<double> rateAnnual;    // percent (5.5 is 5.5 %); absent counts as 7 %
  std::optional<double> contribution;  // per contribution period; absent counts as 0
  CompoundingFrequency compoundingFrequency;
  ContributionFrequency contributionFrequency;
  double futureValue;          // the goal; not above 0 means "compute it"
  bool includesValueOverTime;  // whether the forward computation builds the series
};

}  // namespace halvex
