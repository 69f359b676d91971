#include "halvex/lm/CompoundingIntentOutput.h"

#include <tuple>

namespace halvex {

namespace {

using Record = CompoundingIntentOutput;
using Partial = CompoundingIntentOutput::PartiallyGenerated;

constexpr auto kFields = std::make_tuple(
    lm::field("intent", "Calculation intent", &Record::intent),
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
    std::make_tuple(&Partial::intent, &Partial::principal, &Partial::goalAmount,
                    &Partial::interestRate, &Partial::timeInYears, &Partial::compoundingFrequency,
                    &Partial::contributionAmount, &Partial::contributionFrequency);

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
