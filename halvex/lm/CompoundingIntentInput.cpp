#include "halvex/lm/CompoundingIntentInput.h"

#include <tuple>

namespace halvex {

namespace {

using Record = CompoundingIntentInput;
using Partial = CompoundingIntentInput::PartiallyGenerated;

constexpr auto kFields = std::make_tuple(
    lm::field("calculationMode", "Calculation mode", &Record::calculationMode),
    lm::field("principal", "Principal amount", &Record::principal),
    lm::field("goalAmount", "future value or goal amount", &Record::goalAmount),
    lm::field("interestRate", "Annual interest rate", &Record::interestRate),
    lm::field("timeInYears", "Time in years", &Record::timeInYears),
    lm::field("compoundingFrequency", "Compounding Frequency", &Record::compoundingFrequency),
    lm::field("contributionAmount", "Contribution amount every month or year",
              &Record::contributionAmount),
    lm::field("contributionFrequency", "Contribution or investment frequency",
              &Record::contributionFrequency));

constexpr auto kPartialFields =
    std::make_tuple(&Partial::calculationMode, &Partial::principal, &Partial::goalAmount,
                    &Partial::interestRate, &Partial::timeInYears, &Partial::compoundingFrequency,
                    &Partial::contributionAmount, &Partial::contributionFrequency);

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
