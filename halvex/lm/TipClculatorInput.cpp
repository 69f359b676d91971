/*
 * Describes a tip record once, in a field table, and derives its schema, rebuilding and rendering
 * from that; a new member needs an entry in both tuples below.
 */
#include "halvex/lm/TipClculatorInput.h"

#include <tuple>

namespace halvex {

namespace {

using Record = TipClculatorInput;
using Partial = TipClculatorInput::PartiallyGenerated;

constexpr auto kFields =
    std::make_tuple(lm::field("totalAmount", "Total amount", &Record::totalAmount),
                    lm::field("tipPercentage", "Tip percentage", &Record::tipPercentage),
                    lm::field("numberOfGuests", "Number of guests", &Record::numberOfGuests));

// Matched to kFields by position, as no names are given here: swapping the first two, both
// optional doubles, would still compile yet mix up amount and percentage.
constexpr auto kPartialFields =
    std::make_tuple(&Partial::totalAmount, &Partial::tipPercentage, &Partial::numberOfGuests);

}  // namespace

const lm::GenerationSchema& TipClculatorInput::generationSchema() {
  // Initialised once, even when first calls race, so the returned reference stays valid between
  // calls.
  static const lm::GenerationSchema schema = lm::recordSchema("TipClculatorInput", kFields);
  return schema;
}

TipClculatorInput TipClculatorInput::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent TipClculatorInput::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
