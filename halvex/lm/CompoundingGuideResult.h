#pragma once

#include <optional>

#include "halvex/lm/CompoundingCalculatorFrequency.h"
#include "halvex/lm/CompoundingContributionFrequency.h"
#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex {

// The numbers of one compounding calculation; annualInterestRate is a fraction (0.07 for 7 %).
// Generable: rebuilding throws lm::GenerationError; rendering leaves absent
// optional fields out. Plain value.
struct CompoundingGuideResult {
  double futureValue = 0;
  double principal = 0;
  double annualInterestRate = 0;
  CompoundingCalculatorFrequency compoundingFrequency = CompoundingCalculatorFrequency::annually;
  double timeInYears = 0;
  double regularContributionAmount = 0;
  CompoundingContributionFrequency contributionFrequency =
      CompoundingContributionFrequency::monthly;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<double> futureValue;
    std::optional<double> principal;
    std::optional<double> annualInterestRate;
    std::optional<CompoundingCalculatorFrequency> compoundingFrequency;
    std::optional<double> timeInYears;
    std::optional<double> regularContributionAmount;
    std::optional<CompoundingContributionFrequency> contributionFrequency;

    static PartiallyGenerated fromGeneratedContent(const lm::GeneratedContent& content);
    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  static const lm::GenerationSchema& generationSchema();
  static CompoundingGuideResult fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const CompoundingGuideResult&, const CompoundingGuideResult&) = default;
};

}  // namespace halvex
