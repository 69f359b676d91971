/*
 * Describes, rebuilds and renders a calculator request through the shared kFields table. The
 * record and its partial form go by the same field names, because rebuildPartial is given kFields
 * together with kPartialFields.
 */
#include "halvex/lm/CalculatorInput.h"

#include <tuple>

namespace halvex {

namespace {

using Record = CalculatorInput;
using Partial = CalculatorInput::PartiallyGenerated;

constexpr auto kFields = std::make_tuple(
    lm::field("calculationType", "Calculation Type", &Record::calculationType),
    lm::field("tipClculatorInput", "Tip calculator input", &Record::tipClculatorInput),
    lm::field("mortgageInput", "Mortgage Input", &Record::mortgageInput),
    lm::field("compoundingInput", "Compounding Input", &Record::compoundingInput),
    lm::field("queryString", "Natural language user query", &Record::queryString));

// One entry for each entry of kFields, in the same order, since position is the only link between
// the two tables.
constexpr auto kPartialFields =
    std::make_tuple(&Partial::calculationType, &Partial::tipClculatorInput, &Partial::mortgageInput,
                    &Partial::compoundingInput, &Partial::queryString);

}  // namespace

const lm::GenerationSchema& CalculatorInput::generationSchema() {
  // Initialization of a local static is thread-safe in C++, so first calls may come from several
  // threads at once.
  static const lm::GenerationSchema schema = lm::recordSchema("CalculatorInput", kFields);
  return schema;
}

CalculatorInput CalculatorInput::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent CalculatorInput::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
