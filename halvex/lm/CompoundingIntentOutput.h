#pragma once

#include <optional>

#include "halvex/lm/CompoundingCalculatorFrequency.h"
#include "halvex/lm/CompoundingContributionFrequency.h"
#include "halvex/lm/CompoundingIntent.h"
#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex {

// A compounding question with its settled mode: the mode tool's result and the calculation tool's
// arguments. Generable: rebuilding throws lm::GenerationError; rendering leaves absent optional
// fields out. Plain value.
struct CompoundingIntentOutput {
  CompoundingIntent intent = CompoundingIntent::FutureValueCalculationMode;
  std::optional<double> principal;
  std::optional<double> goalAmount;
  std::optional<double> interestRate;
  std::optional<double> timeInYears;
  std::optional<CompoundingCalculatorFrequency> compoundingFrequency;
  std::optional<double> contributionAmount;
  std::optional<CompoundingContributionFrequency> contributionFrequency;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<CompoundingIntent> intent;
    std::optional<double> principal;
    std::optional<double> goalAmount;
    std::optional<double> interestRate;
    std::optional<double> timeInYears;
    std::optional<CompoundingCalculatorFrequency> compoundingFrequency;
    std::optional<double> contributionAmount;
    std::optional<CompoundingContributionFrequency> contributionFrequency;

    static PartiallyGenerated fromGeneratedContent(const lm::GeneratedContent& content);
    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  static const lm::GenerationSchema& generationSchema();
  static CompoundingIntentOutput fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const CompoundingIntentOutput&, const CompoundingIntentOutput&) = default;
};

}  // namespace halvex
