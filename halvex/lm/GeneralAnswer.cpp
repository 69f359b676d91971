/*
 * Connects GeneralAnswer, a record of one text, to the shared record helpers. The same field table
 * serves the schema, rebuilding, rendering and partial reading, so the property name is written
 * once.
 */
#include "halvex/lm/GeneralAnswer.h"

#include <tuple>

namespace halvex {

namespace {

using Record = GeneralAnswer;
using Partial = GeneralAnswer::PartiallyGenerated;

constexpr auto kFields =
    std::make_tuple(lm::field("description", "The result of the content", &Record::description));

constexpr auto kPartialFields = std::make_tuple(&Partial::description);

}  // namespace

const lm::GenerationSchema& GeneralAnswer::generationSchema() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const lm::GenerationSchema schema = lm::recordSchema("GeneralAnswer", kFields);
  return schema;
}

GeneralAnswer GeneralAnswer::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent GeneralAnswer::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
