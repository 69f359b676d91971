/*
 * Describes, rebuilds and renders the figures of a compounding calculation. The member pointers in
 * kFields let one table serve both directions: rebuilding fills the members and rendering reads
 * them. The partial form takes its names from the same table and its members from kPartialFields.
 */
#include "halvex/lm/CompoundingGuideResult.h"

#include <tuple>

namespace halvex {

namespace {

using Record = CompoundingGuideResult;
using Partial = CompoundingGuideResult::PartiallyGenerated;

constexpr auto kFields = std::make_tuple(
    lm::field("futureValue", "Future value", &Record::futureValue),
    lm::field("principal", "Principal you need", &Record::principal),
    lm::field("annualInterestRate", "Annual interest rate", &Record::annualInterestRate),
    lm::field("compoundingFrequency", "Compounding frequency", &Record::compoundingFrequency),
    lm::field("timeInYears", "Time in years you need", &Record::timeInYears),
    lm::field("regularContributionAmount", "Regular Contribution Amount",
              &Record::regularContributionAmount),
    lm::field("contributionFrequency", "Contribution frequency", &Record::contributionFrequency));

// Order matters more than the compiler can tell: five of the seven members are optional doubles,
// so exchanging principal and timeInYears here would compile and put each amount under the other's
// name.
constexpr auto kPartialFields =
    std::make_tuple(&Partial::futureValue, &Partial::principal, &Partial::annualInterestRate,
                    &Partial::compoundingFrequency, &Partial::timeInYears,
                    &Partial::regularContributionAmount, &Partial::contributionFrequency);

}  // namespace

const lm::GenerationSchema& CompoundingGuideResult::generationSchema() {
  // Later calls return this same object, so callers may keep the reference.
  static const lm::GenerationSchema schema = lm::recordSchema("CompoundingGuideResult", kFields);
  return schema;
}

CompoundingGuideResult CompoundingGuideResult::fromGeneratedContent(
    const lm::GeneratedContent& content) {
  return lm::rebuildRecord<Record>(content, kFields);
}

lm::GeneratedContent CompoundingGuideResult::generatedContent() const {
  return lm::renderRecord(*this, kFields);
}

Partial Partial::fromGeneratedContent(const lm::GeneratedContent& content) {
  return lm::rebuildPartial<Partial>(content, kFields, kPartialFields);
}

}  // namespace halvex
