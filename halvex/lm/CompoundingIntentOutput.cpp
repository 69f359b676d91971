/*
 * Connects CompoundingIntentOutput to the shared record helpers through one field table, used for
 * the schema, rebuilding, rendering and partial reading alike.
 */
#include "halvex/lm/CompoundingIntentOutput.h"

#include "halvex/lm/CompoundingIntentFields.h"

namespace halvex {

namespace {

using Record = CompoundingIntentOutput;
using Partial = CompoundingIntentOutput::PartiallyGenerated;

// The mode goes by the name "intent" here and "calculationMode" in CompoundingIntentInput; the
// other seven names come from the shared table and are the same in both.
constexpr auto kFields =
    compoundingIntentFields(lm::field("intent", "Calculation intent", &Record::intent));
constexpr auto kPartialFields = compoundingIntentPartialFields(&Partial::intent);

}  // namespace

const lm::GenerationSchema& CompoundingIntentOutput::generationSchema() {
  static const lm::GenerationSchema schema = lm::recordSchema("CompoundingIntentOutput", kFields);
  return schema;
}

CompoundingIntentOutput CompoundingIntentOutput::fromGeneratedContent(
    const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent CompoundingIntentOutput::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
