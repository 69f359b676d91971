// The mortgage, tip and calculator-request records.

#include "halvex/lm/CalculatorInput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/halvex/lm/SchemaRows.h"

namespace halvex {
namespace {

using lm::GeneratedContent;
using lm::GenerationError;
using ::testing::ElementsAre;

// Covers the calculator request and the mortgage and tip inputs it can carry. The schemas are
// compared row by row with the expected field tables, then JSON is rebuilt into records and
// rendered back. The same incomplete content is given to the strict rebuild and to the
// PartiallyGenerated companion, to show that the first throws and the second keeps what is there.
TEST(CalculatorInputTest, SchemasFollowTheFieldTables) {
  EXPECT_THAT(lm::Generable<CalculationType>::generationSchema().choices(),
              ElementsAre("Tip", "Compounding", "Mortgage"));
  // The three nested inputs are optional, so a request can carry just the one that suits its
  // calculation type. The type and the query text are required.
  EXPECT_THAT(testing::schemaRows(CalculatorInput::generationSchema()),
              ElementsAre("calculationType | Calculation Type | required | CalculationType",
                          "tipClculatorInput | Tip calculator input | optional | TipClculatorInput",
                          "mortgageInput | Mortgage Input | optional | MortgageInput",
                          "compoundingInput | Compounding Input | optional | CompoundingInput",
                          "queryString | Natural language user query | required | text"));
  EXPECT_THAT(testing::schemaRows(MortgageInput::generationSchema()),
              ElementsAre("principal | Principal | required | number",
                          "interestRate | Interest Rate | required | number",
                          "downPaymentAmount | Down payment amount | required | number"));
  EXPECT_THAT(testing::schemaRows(TipClculatorInput::generationSchema()),
              ElementsAre("totalAmount | Total amount | required | number",
                          "tipPercentage | Tip percentage | required | number",
                          "numberOfGuests | Number of guests | required | integer"));
}

TEST(CalculatorInputTest, RebuildsAMortgageRequestAndRendersItBack) {
  const auto input = CalculatorInput::fromGeneratedContent(GeneratedContent::fromJson(
      R"({"calculationType":"Mortgage","mortgageInput":{"principal":300000,"interestRate":6.5,)"
      R"("downPaymentAmount":60000},"queryString":"What is my mortgage?"})"));
  EXPECT_EQ(input.calculationType, CalculationType::Mortgage);
  // Stops the test before the dereference below if the nested input was not rebuilt.
  ASSERT_TRUE(input.mortgageInput.has_value());
  EXPECT_EQ(input.mortgageInput->downPaymentAmount, 60000);
  EXPECT_FALSE(input.tipClculatorInput.has_value());
  EXPECT_FALSE(input.compoundingInput.has_value());
  // Absent optionals are left out of the rendering altogether, not written as null, so five fields
  // shrink to three names here.
  EXPECT_THAT(input.generatedContent().propertyNames(),
              ElementsAre("calculationType", "mortgageInput", "queryString"));
}

TEST(CalculatorInputTest, RefusalsAndWhatTheCompanionsAccept) {
  try {
    // The query is present and the type differs from the case name "Tip" only in its first letter,
    // so the refusal can come only from the case-sensitive match.
    CalculatorInput::fromGeneratedContent(
        GeneratedContent::fromJson(R"({"calculationType":"tip","queryString":"q"})"));
    ADD_FAILURE();
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.context().debugDescription, "Unexpected value \"tip\" for CalculationType");
  }

  // One content serves both paths: the missing queryString makes the strict rebuild throw, while
  // the companion reads the type and leaves the query empty.
  const auto withoutQuery = GeneratedContent::fromJson(R"({"calculationType":"Tip"})");
  EXPECT_THROW(CalculatorInput::fromGeneratedContent(withoutQuery), GenerationError);
  const auto partial = CalculatorInput::PartiallyGenerated::fromGeneratedContent(withoutQuery);
  EXPECT_EQ(partial.calculationType, CalculationType::Tip);
  EXPECT_FALSE(partial.queryString.has_value());

  // The same contrast for the tip input, this time with the integer field missing.
  const auto noGuests = GeneratedContent::fromJson(R"({"totalAmount":80,"tipPercentage":15})");
  EXPECT_THROW(TipClculatorInput::fromGeneratedContent(noGuests), GenerationError);
  const auto tip = TipClculatorInput::PartiallyGenerated::fromGeneratedContent(noGuests);
  EXPECT_EQ(tip.totalAmount, 80);
  EXPECT_FALSE(tip.numberOfGuests.has_value());

  // Guests are a whole number: 4.0 reads as 4, 2.5 does not.
  EXPECT_EQ(
      TipClculatorInput::fromGeneratedContent(
          GeneratedContent::fromJson(R"({"totalAmount":1,"tipPercentage":1,"numberOfGuests":4.0})"))
          .numberOfGuests,
      4);
  // A fractional guest count is refused instead of being rounded or cut to 2.
  EXPECT_THROW(TipClculatorInput::fromGeneratedContent(GeneratedContent::fromJson(
                   R"({"totalAmount":1,"tipPercentage":1,"numberOfGuests":2.5})")),
               GenerationError);
}

}  // namespace
}  // namespace halvex
