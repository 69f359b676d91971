#pragma once

#include <optional>
#include <string>

#include "halvex/lm/CalculationType.h"
#include "halvex/lm/CompoundingInput.h"
#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"
#include "halvex/lm/MortgageInput.h"
#include "halvex/lm/TipClculatorInput.h"

namespace halvex {

// A calculator request in words: which calculation, its inputs and the user's query. Nothing ties
// the type to which input is present. Generable: rebuilding throws lm::GenerationError; rendering
// leaves absent optional fields out. Plain value.
struct CalculatorInput {
  CalculationType calculationType = CalculationType::Tip;
  std::optional<TipClculatorInput> tipClculatorInput;
  std::optional<MortgageInput> mortgageInput;
  std::optional<CompoundingInput> compoundingInput;
  std::string queryString;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<CalculationType> calculationType;
    std::optional<TipClculatorInput::PartiallyGenerated> tipClculatorInput;
    std::optional<MortgageInput::PartiallyGenerated> mortgageInput;
    std::optional<CompoundingInput::PartiallyGenerated> compoundingInput;
    std::optional<std::string> queryString;

    static PartiallyGenerated fromGeneratedContent(const lm::GeneratedContent& content);
    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  static const lm::GenerationSchema& generationSchema();
  static CalculatorInput fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const CalculatorInput&, const CalculatorInput&) = default;
};

}  // namespace halvex
