/*
 * Describes, rebuilds and renders the inputs of a compounding calculation through one field table.
 * A new input needs an entry in kFields and, at the same position, one in kPartialFields; the
 * functions below then pick it up without change.
 */
#include "halvex/lm/CompoundingInput.h"

#include <tuple>

namespace halvex {

namespace {

using Record = CompoundingInput;
using Partial = CompoundingInput::PartiallyGenerated;

constexpr auto kFields = std::make_tuple(
    lm::field("calculationMode", "Calculation intent", &Record::calculationMode),
    lm::field("principal", "Principal", &Record::principal),
    lm::field("interestRate", "Annual Interest Rate", &Record::interestRate),
    lm::field("compoundingFrequency", "Compounding Frequency", &Record::compoundingFrequency),
    lm::field("timeInYears", "Time in years", &Record::timeInYears),
    lm::field("goalAmount", "Goal Amount", &Record::goalAmount),
    lm::field("contributionAmount", "Contribution amount every month or year",
              &Record::contributionAmount),
    lm::field("contributionFrequency", "Contribution or investment frequency",
              &Record::contributionFrequency));

// Follows kFields entry by entry, from calculationMode to contributionFrequency, because these
// pointers carry no field names.
constexpr auto kPartialFields =
    std::make_tuple(&Partial::calculationMode, &Partial::principal, &Partial::interestRate,
                    &Partial::compoundingFrequency, &Partial::timeInYears, &Partial::goalAmount,
                    &Partial::contributionAmount, &Partial::contributionFrequency);

}  // namespace

const lm::GenerationSchema& CompoundingInput::generationSchema() {
  // Made on first use, under the language's own guard against concurrent initialization.
  static const lm::GenerationSchema schema = lm::recordSchema("CompoundingInput", kFields);
  return schema;
}

CompoundingInput CompoundingInput::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent CompoundingInput::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  // The target is the partial type, yet kFields still comes first: it supplies the names, and
  // kPartialFields the members to fill.
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
