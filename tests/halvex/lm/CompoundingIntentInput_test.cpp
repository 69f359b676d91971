// The compounding tool records: enumerations, the mode tool's arguments and
// result, and the compounding input of a calculator request.

#include "halvex/lm/CompoundingIntentInput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvex/lm/CompoundingInput.h"
#include "halvex/lm/CompoundingIntentOutput.h"
#include "tests/halvex/lm/SchemaRows.h"

namespace halvex {
namespace {

using lm::GeneratedContent;
using lm::GenerationError;
using ::testing::ElementsAre;

// Exercises the compounding records and their enumerations: the schema each one publishes, the
// JSON it renders, and what it accepts when rebuilt. JSON text is wrapped as content by the helper
// here and passed either to a strict rebuild, whose error text decodingFailure returns for
// comparison, or to a PartiallyGenerated companion that tolerates gaps. The three records share
// many fields but differ in which are required, so the same gap can be an error in one and
// acceptable in another.
GeneratedContent content(std::string_view json) { return GeneratedContent::fromJson(json); }

// Rebuilds a T that is expected to fail and returns the description of the error, checking its
// kind on the way. If the rebuild succeeds, the failure is recorded with the offending JSON and an
// empty string is returned, so the caller's comparison fails as well.
template <class T>
std::string decodingFailure(const GeneratedContent& value) {
  try {
    T::fromGeneratedContent(value);
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.kind(), GenerationError::Kind::decodingFailure);
    return error.context().debugDescription;
  }
  ADD_FAILURE() << "rebuilt without error: " << value.jsonString();
  return "";
}

TEST(CompoundingEnumerations, ListTheirCasesInDeclarationOrder) {
  EXPECT_THAT(lm::Generable<CompoundingIntent>::generationSchema().choices(),
              ElementsAre("FutureValueCalculationMode", "AnnualInterestRateCalculationMode",
                          "PrincipalAmountCalculationMode", "MonthlyContributionCalculationMode",
                          "TimeToReachGoalCalculationMode", "Unknown"));
  // The two frequency enumerations deliberately list their cases in opposite orders.
  EXPECT_THAT(lm::Generable<CompoundingContributionFrequency>::generationSchema().choices(),
              ElementsAre("monthly", "annually"));
  EXPECT_THAT(lm::Generable<CompoundingCalculatorFrequency>::generationSchema().choices(),
              ElementsAre("annually", "monthly"));
  // The type name is more than a label: the same name ends the message for an unexpected value, as
  // in "for CompoundingIntent".
  EXPECT_EQ(lm::Generable<CompoundingIntent>::generationSchema().typeName(), "CompoundingIntent");
}

TEST(CompoundingEnumerations, RebuildOnlyFromTheExactCaseName) {
  using Contribution = lm::Generable<CompoundingContributionFrequency>;
  using Compounding = lm::Generable<CompoundingCalculatorFrequency>;
  EXPECT_EQ(Contribution::fromGeneratedContent(GeneratedContent::text("annually")),
            CompoundingContributionFrequency::annually);
  // A case renders as a JSON string, so the quotation marks belong to the expected text.
  EXPECT_EQ(Compounding::generatedContent(CompoundingCalculatorFrequency::monthly).jsonString(),
            "\"monthly\"");

  struct Case {
    std::string text;
    std::string expected;
  };
  // The first text names no case at all. The second differs from a real case only in its capital
  // letter, which shows that matching does not ignore case.
  for (const Case& c : std::vector<Case>{
           {"weekly", "Unexpected value \"weekly\" for CompoundingContributionFrequency"},
           {"Monthly", "Unexpected value \"Monthly\" for CompoundingContributionFrequency"},
       }) {
    try {
      Contribution::fromGeneratedContent(GeneratedContent::text(c.text));
      ADD_FAILURE() << c.text;
    } catch (const GenerationError& error) {
      EXPECT_EQ(error.kind(), GenerationError::Kind::decodingFailure);
      EXPECT_EQ(error.context().debugDescription, c.expected);
    }
  }
  try {
    // The other frequency type is tried with its own capitalised case, to show that the message
    // names the type being rebuilt and not a fixed one.
    Compounding::fromGeneratedContent(GeneratedContent::text("Annually"));
    ADD_FAILURE();
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.context().debugDescription,
              "Unexpected value \"Annually\" for CompoundingCalculatorFrequency");
  }
  // A value that is not text fails at the reading, before any comparison.
  EXPECT_THROW(lm::Generable<CompoundingIntent>::fromGeneratedContent(GeneratedContent::number(1)),
               GenerationError);
}

TEST(CompoundingIntentInputTest, SchemaHoldsTheGuidesInFieldOrder) {
  // Only the two frequencies are required here. The mode and the figures may be absent, since a
  // question can leave some of them out.
  EXPECT_THAT(
      testing::schemaRows(CompoundingIntentInput::generationSchema()),
      ElementsAre(
          "calculationMode | Calculation mode | optional | CompoundingIntent",
          "principal | Principal amount | optional | number",
          "goalAmount | future value or goal amount | optional | number",
          "interestRate | Annual interest rate | optional | number",
          "timeInYears | Time in years | optional | number",
          "compoundingFrequency | Compounding Frequency | required | "
          "CompoundingCalculatorFrequency",
          "contributionAmount | Contribution amount every month or year | optional | number",
          "contributionFrequency | Contribution or investment frequency | required | "
          "CompoundingContributionFrequency"));
  // Same guides and order as the input above, with the requirement turned round: the intent must
  // be given, while both frequencies may be missing.
  EXPECT_THAT(
      testing::schemaRows(CompoundingIntentOutput::generationSchema()),
      ElementsAre(
          "intent | Calculation intent | required | CompoundingIntent",
          "principal | Principal amount | optional | number",
          "goalAmount | future value or goal amount | optional | number",
          "interestRate | Annual interest rate | optional | number",
          "timeInYears | Time in years | optional | number",
          "compoundingFrequency | Compounding Frequency | optional | "
          "CompoundingCalculatorFrequency",
          "contributionAmount | Contribution amount every month or year | optional | number",
          "contributionFrequency | Contribution or investment frequency | optional | "
          "CompoundingContributionFrequency"));
  // In this record the time is required and comes before the goal, and of the two frequencies only
  // the compounding one is required.
  EXPECT_THAT(
      testing::schemaRows(CompoundingInput::generationSchema()),
      ElementsAre(
          "calculationMode | Calculation intent | required | CompoundingIntent",
          "principal | Principal | optional | number",
          "interestRate | Annual Interest Rate | optional | number",
          "compoundingFrequency | Compounding Frequency | required | "
          "CompoundingCalculatorFrequency",
          "timeInYears | Time in years | required | number",
          "goalAmount | Goal Amount | optional | number",
          "contributionAmount | Contribution amount every month or year | optional | number",
          "contributionFrequency | Contribution or investment frequency | optional | "
          "CompoundingContributionFrequency"));
}

// Absent optionals produce no key, so a record with just its two frequencies set renders exactly
// two properties, in field order and not in order of assignment.
TEST(CompoundingIntentInputTest, RendersOnlyPresentFieldsWithoutIdentifier) {
  CompoundingIntentInput input;
  input.compoundingFrequency = CompoundingCalculatorFrequency::monthly;
  input.contributionFrequency = CompoundingContributionFrequency::annually;
  const GeneratedContent rendered = input.generatedContent();
  EXPECT_THAT(rendered.propertyNames(),
              ElementsAre("compoundingFrequency", "contributionFrequency"));
  EXPECT_EQ(rendered.jsonString(),
            R"({"compoundingFrequency":"monthly","contributionFrequency":"annually"})");
  EXPECT_FALSE(rendered.id().has_value());

  // Unknown is an ordinary case and survives the round trip like the others; it is not the same as
  // an absent mode.
  input.calculationMode = CompoundingIntent::Unknown;
  input.principal = 0;  // zero is a value, not an absence
  input.goalAmount = -5.5;
  // The comparison covers the absent fields too: interestRate, timeInYears and contributionAmount
  // were never set and must still be empty after rebuilding.
  EXPECT_EQ(CompoundingIntentInput::fromGeneratedContent(input.generatedContent()), input);
}

TEST(CompoundingIntentInputTest, RebuildingNeedsTheRequiredFrequencies) {
  // Only the compounding frequency is left out, so it is the one field that can cause the error.
  const GeneratedContent withoutCompounding =
      content(R"({"principal":1000,"contributionFrequency":"monthly"})");
  EXPECT_EQ(decodingFailure<CompoundingIntentInput>(withoutCompounding),
            "Missing required property \"compoundingFrequency\"");

  // The same gap is accepted here because this record declares the frequency optional. The fields
  // around it are still read.
  const CompoundingIntentOutput output = CompoundingIntentOutput::fromGeneratedContent(
      content(R"({"intent":"Unknown","principal":1000,"contributionFrequency":"monthly"})"));
  EXPECT_FALSE(output.compoundingFrequency.has_value());
  EXPECT_EQ(output.principal, 1000);
  EXPECT_FALSE(output.goalAmount.has_value());

  // The first failing field in declaration order is the one reported.
  EXPECT_EQ(decodingFailure<CompoundingIntentInput>(content(R"({"calculationMode":"Bogus"})")),
            "Unexpected value \"Bogus\" for CompoundingIntent");
  // The principal is text and contributionFrequency is missing. The principal is declared earlier,
  // so its wrong kind is reported and the gap is never reached.
  EXPECT_EQ(decodingFailure<CompoundingIntentInput>(
                content(R"({"principal":"ten","compoundingFrequency":"annually"})")),
            "Expected a number but found text");
}

TEST(CompoundingIntentInputTest, CompanionsTakeTheContentIdentifierOrAFreshOne) {
  // Two companions are built from identical JSON without an identifier. Each must get its own, so
  // equal content does not lead to equal identifiers.
  const auto first = CompoundingIntentInput::PartiallyGenerated::fromGeneratedContent(
      content(R"({"principal":250})"));
  const auto second = CompoundingIntentInput::PartiallyGenerated::fromGeneratedContent(
      content(R"({"principal":250})"));
  EXPECT_FALSE(first.id.text().empty());
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.principal, 250);
  // A field the strict record requires is simply empty in the companion, which lets a
  // half-finished record be read.
  EXPECT_FALSE(first.compoundingFrequency.has_value());

  // When the content does carry an identifier, the companion takes it over instead of making a new
  // one.
  const auto identified = CompoundingInput::PartiallyGenerated::fromGeneratedContent(
      GeneratedContent::fromJson(R"({"timeInYears":3})", lm::GenerationID("G-1")));
  EXPECT_EQ(identified.id, lm::GenerationID("G-1"));
  EXPECT_EQ(identified.timeInYears, 3);
  EXPECT_FALSE(identified.calculationMode.has_value());
  // A companion still refuses a value of the wrong kind.
  EXPECT_THROW(CompoundingIntentOutput::PartiallyGenerated::fromGeneratedContent(
                   content(R"({"intent":"Sometimes"})")),
               GenerationError);
}

}  // namespace
}  // namespace halvex
