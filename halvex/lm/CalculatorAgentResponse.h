#pragma once

#include <optional>
#include <string>

#include "halvex/lm/CompoundingGuideResult.h"
#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex {

// The calculator agent's answer to one question: words for the chat and the calculation.
// Generable: rebuilding throws lm::GenerationError; rendering leaves absent
// optional fields out. Plain value.
struct CalculatorAgentResponse {
  std::string assistantMessage;
  CompoundingGuideResult result;

  // The form of a partly generated value: every field optional.
  struct PartiallyGenerated {
    lm::GenerationID id;
    std::optional<std::string> assistantMessage;
    std::optional<CompoundingGuideResult::PartiallyGenerated> result;

    static PartiallyGenerated fromGeneratedContent(const lm::GeneratedContent& content);
    friend bool operator==(const PartiallyGenerated&, const PartiallyGenerated&) = default;
  };

  static const lm::GenerationSchema& generationSchema();
  static CalculatorAgentResponse fromGeneratedContent(const lm::GeneratedContent& content);
  lm::GeneratedContent generatedContent() const;

  friend bool operator==(const CalculatorAgentResponse&, const CalculatorAgentResponse&) = default;
};

}  // namespace halvex
