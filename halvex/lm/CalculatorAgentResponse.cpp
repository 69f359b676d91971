/*
 * Converts an agent's answer between its struct and generated content. One table, kFields, drives
 * the schema, the rebuilding and the rendering, so a field added there reaches all three;
 * kPartialFields must then gain the matching member.
 */
#include "halvex/lm/CalculatorAgentResponse.h"

#include <tuple>

namespace halvex {

namespace {

using Record = CalculatorAgentResponse;
using Partial = CalculatorAgentResponse::PartiallyGenerated;

constexpr auto kFields = std::make_tuple(
    lm::field("assistantMessage", "A friendly, conversational summary of the calculation",
              &Record::assistantMessage),
    lm::field("result", "The calculation data", &Record::result));

// These entries carry no names, so their order has to match kFields.
constexpr auto kPartialFields = std::make_tuple(&Partial::assistantMessage, &Partial::result);

}  // namespace

const lm::GenerationSchema& CalculatorAgentResponse::generationSchema() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const lm::GenerationSchema schema = lm::recordSchema("CalculatorAgentResponse", kFields);
  return schema;
}

CalculatorAgentResponse CalculatorAgentResponse::fromGeneratedContent(
    const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent CalculatorAgentResponse::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
