#pragma once

#include <optional>

#include "halvex/lm/CompoundingCalculatorFrequency.h"
#include "halvex/lm/CompoundingContributionFrequency.h"
#include "halvex/lm/CompoundingIntent.h"
#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex {

// The values the model read from a compounding question: the mode tool's arguments.
// Generable: rebuilding throws lm::GenerationError; rendering leaves absent
// optional fields out. Plain value.
struct CompoundingIntentInput {
  std::optional<CompoundingIntent> calculationMode;
  std::optional<double> principal;
  std::optional<double> goalAmount;
  std::optional<double> interestRate;
  std::optional<double> timeInYears;
  CompoundingCalculatorFrequency compoundingFrequency = CompoundingCalculatorFrequency::annually;
  std::optional<double> contributionAmount;
  CompoundingContributionFrequency contributionFrequency =
      CompoundingContributionFrequency::monthly;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<CompoundingIntent> calculationMode;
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
  static CompoundingIntentInput fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const CompoundingIntentInput&, const CompoundingIntentInput&) = default;
};

}  // namespace halvex
