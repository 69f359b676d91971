/*
 * Connects CompoundingIntentInput to the shared record helpers. One field table drives the schema,
 * rebuilding and rendering, so a field added there reaches all three; partial reading pairs the
 * same table with a list of member pointers.
 */
#include "halvex/lm/CompoundingIntentInput.h"

#include "halvex/lm/CompoundingIntentFields.h"

namespace halvex {

namespace {

using Record = CompoundingIntentInput;
using Partial = CompoundingIntentInput::PartiallyGenerated;

constexpr auto kFields = compoundingIntentFields(
    lm::field("calculationMode", "Calculation mode", &Record::calculationMode));
// Keeps the order of kFields, with the mode first, because the two tables are used together.
constexpr auto kPartialFields = compoundingIntentPartialFields(&Partial::calculationMode);

}  // namespace

const lm::GenerationSchema& CompoundingIntentInput::generationSchema() {
  static const lm::GenerationSchema schema = lm::recordSchema("CompoundingIntentInput", kFields);
  return schema;
}

CompoundingIntentInput CompoundingIntentInput::fromGeneratedContent(
    const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent CompoundingIntentInput::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
