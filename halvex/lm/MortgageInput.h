#pragma once

#include <optional>

#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex {

// The inputs of a mortgage calculation.
// Generable: rebuilding throws lm::GenerationError; rendering leaves absent
// optional fields out. Plain value.
struct MortgageInput {
  double principal = 0;
  double interestRate = 0;
  double downPaymentAmount = 0;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<double> principal;
    std::optional<double> interestRate;
    std::optional<double> downPaymentAmount;

    static PartiallyGenerated fromGeneratedContent(const lm::GeneratedContent& content);
    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  static const lm::GenerationSchema& generationSchema();
  static MortgageInput fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const MortgageInput&, const MortgageInput&) = default;
};

}  // namespace halvex
