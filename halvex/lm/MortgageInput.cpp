/*
 * One field table drives the schema, the rebuilding and the rendering of a mortgage record, so all
 * three agree on names and members.
 */
#include "halvex/lm/MortgageInput.h"

#include <tuple>

namespace halvex {

namespace {

using Record = MortgageInput;
using Partial = MortgageInput::PartiallyGenerated;

constexpr auto kFields = std::make_tuple(
    lm::field("principal", "Principal", &Record::principal),
    lm::field("interestRate", "Interest Rate", &Record::interestRate),
    lm::field("downPaymentAmount", "Down payment amount", &Record::downPaymentAmount));

// These pointers carry no names, so they must stay in the order of kFields: the second entry here
// goes with "interestRate" there.
constexpr auto kPartialFields =
    std::make_tuple(&Partial::principal, &Partial::interestRate, &Partial::downPaymentAmount);

}  // namespace

const lm::GenerationSchema& MortgageInput::generationSchema() {
  // Built on the first call, thread-safely, and kept; later calls return the same object.
  static const lm::GenerationSchema schema = lm::recordSchema("MortgageInput", kFields);
  return schema;
}

MortgageInput MortgageInput::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent MortgageInput::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
