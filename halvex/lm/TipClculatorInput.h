#pragma once

#include <cstdint>
#include <optional>

#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex {

// The inputs of a tip calculation.
// Generable: rebuilding throws lm::GenerationError; rendering leaves absent
// optional fields out. Plain value.
struct TipClculatorInput {
  double totalAmount = 0;
  double tipPercentage = 0;
  std::int64_t numberOfGuests = 0;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<double> totalAmount;
    std::optional<double> tipPercentage;
    std::optional<std::int64_t> numberOfGuests;

    static PartiallyGenerated fromGeneratedContent(const lm::GeneratedContent& content);
    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  static const lm::GenerationSchema& generationSchema();
  static TipClculatorInput fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const TipClculatorInput&, const TipClculatorInput&) = default;
};

}  // namespace halvex
