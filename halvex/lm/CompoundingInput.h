/*
 * Declares the record that carries a compounding question between a model's generated content and
 * typed values. fromGeneratedContent and generatedContent convert in the two directions,
 * generationSchema describes the expected form, and the nested PartiallyGenerated stands for a
 * value that may still lack fields. Mode, compounding frequency and time are plain members here,
 * so a default-constructed record already holds values for them, while the optional members can
 * express that nothing was given.
 */
#pragma once

#include <optional>

#include "halvex/lm/CompoundingCalculatorFrequency.h"
#include "halvex/lm/CompoundingContributionFrequency.h"
#include "halvex/lm/CompoundingIntent.h"
#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex {

// The compounding part of a calculator request in words.
// Generable: rebuilding throws lm::GenerationError; rendering leaves absent
// optional fields out. Plain value.
struct CompoundingInput {
  CompoundingIntent calculationMode = CompoundingIntent::FutureValueCalculationMode;
  std::optional<double> principal;
  std::optional<double> interestRate;
  CompoundingCalculatorFrequency compoundingFrequency = CompoundingCalculatorFrequency::annually;
  // Not optional, so a default-constructed record has 0 years, which can't be told apart from a 0
  // that was given.
  double timeInYears = 0;
  std::optional<double> goalAmount;
  std::optional<double> contributionAmount;
  std::optional<CompoundingContributionFrequency> contributionFrequency;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<CompoundingIntent> calculationMode;
    std::optional<double> principal;
    std::optional<double> interestRate;
    std::optional<CompoundingCalculatorFrequency> compoundingFrequency;
    std::optional<double> timeInYears;
    std::optional<double> goalAmount;
    std::optional<double> contributionAmount;
    std::optional<CompoundingContributionFrequency> contributionFrequency;

    static PartiallyGenerated fromGeneratedContent(const lm::GeneratedContent& content);
    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  static const lm::GenerationSchema& generationSchema();
  static CompoundingInput fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const CompoundingInput&, const CompoundingInput&) = default;
};

}  // namespace halvex
