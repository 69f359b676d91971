// The calculator agent's answer records.

#include "halvex/lm/CalculatorAgentResponse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/halvex/lm/SchemaRows.h"

namespace halvex {
namespace {

using lm::GeneratedContent;
using lm::GenerationError;
using ::testing::ElementsAre;

// Checks how the answer record and its nested result describe themselves as schemas, render to
// content and are rebuilt from it. One JSON text of a finished calculation drives the round trip:
// it is parsed into a result, wrapped in a response, rendered, and compared with the text it came
// from. That comparison is by character, so the text has to stay compact and keep its keys in
// field order. Damaged or incomplete JSON then goes to the strict rebuild, which throws, and to
// the PartiallyGenerated companion, which leaves absent fields empty.
constexpr std::string_view kResult =
    R"({"futureValue":1628.89,"principal":1000,"annualInterestRate":0.05,"compoundingFrequency":"annually",)"
    R"("timeInYears":10,"regularContributionAmount":0,"contributionFrequency":"monthly"})";

TEST(CalculatorAgentResponseTest, SchemasHoldEveryFieldRequiredInOrder) {
  EXPECT_THAT(
      testing::schemaRows(CalculatorAgentResponse::generationSchema()),
      ElementsAre("assistantMessage | A friendly, conversational summary of the calculation | "
                  "required | text",
                  "result | The calculation data | required | CompoundingGuideResult"));
  EXPECT_THAT(
      testing::schemaRows(CompoundingGuideResult::generationSchema()),
      ElementsAre("futureValue | Future value | required | number",
                  "principal | Principal you need | required | number",
                  "annualInterestRate | Annual interest rate | required | number",
                  "compoundingFrequency | Compounding frequency | required | "
                  "CompoundingCalculatorFrequency",
                  "timeInYears | Time in years you need | required | number",
                  "regularContributionAmount | Regular Contribution Amount | required | number",
                  "contributionFrequency | Contribution frequency | required | "
                  "CompoundingContributionFrequency"));
  // The answer's schema shown to the model nests the result's schema.
  const auto json = CalculatorAgentResponse::generationSchema().jsonSchema();
  // JSON arrays compare element by element in order, so swapping the two cases in the enumeration
  // fails here even though the set of values is unchanged.
  EXPECT_EQ(
      json.at("properties").at("result").at("properties").at("contributionFrequency").at("enum"),
      (boost::json::array{"monthly", "annually"}));
  EXPECT_EQ(json.at("required"), (boost::json::array{"assistantMessage", "result"}));
}

TEST(CalculatorAgentResponseTest, RendersAndRebuildsNestedResult) {
  const auto result =
      CompoundingGuideResult::fromGeneratedContent(GeneratedContent::fromJson(kResult));
  EXPECT_EQ(result.compoundingFrequency, CompoundingCalculatorFrequency::annually);
  EXPECT_EQ(result.contributionFrequency, CompoundingContributionFrequency::monthly);
  EXPECT_DOUBLE_EQ(result.futureValue, 1628.89);

  const CalculatorAgentResponse response{"Here you go", result};
  const GeneratedContent rendered = response.generatedContent();
  EXPECT_THAT(rendered.propertyNames(), ElementsAre("assistantMessage", "result"));
  // Equality with the source text also fixes the number format: 1000 and 10 pass through numeric
  // fields and must come out without a decimal point.
  EXPECT_EQ(rendered.requiredProperty("result").jsonString(), kResult);
  EXPECT_FALSE(rendered.id().has_value());
  EXPECT_EQ(CalculatorAgentResponse::fromGeneratedContent(rendered), response);
}

// Where several fields are bad, the one declared first decides the message. The second case lacks
// the message and also has an empty result, yet only assistantMessage is reported.
TEST(CalculatorAgentResponseTest, RebuildingFailsOnTheFirstBadField) {
  struct Case {
    std::string json;
    std::string expected;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"assistantMessage":"hi"})", "Missing required property \"result\""},
          {R"({"result":{}})", "Missing required property \"assistantMessage\""},
          {R"({"assistantMessage":"hi","result":{"futureValue":1,"principal":1,"annualInterestRate":1,)"
           R"("compoundingFrequency":"annually","timeInYears":1,"regularContributionAmount":1,)"
           R"("contributionFrequency":"Monthly"}})",
           "Unexpected value \"Monthly\" for CompoundingContributionFrequency"},
      }) {
    try {
      // The rebuilt value is dropped because only the exception matters. If nothing is thrown, the
      // failure is recorded and the remaining cases still run.
      CalculatorAgentResponse::fromGeneratedContent(GeneratedContent::fromJson(c.json));
      ADD_FAILURE() << c.json;
    } catch (const GenerationError& error) {
      EXPECT_EQ(error.context().debugDescription, c.expected) << c.json;
    }
  }
}

TEST(CalculatorAgentResponseTest, CompanionAcceptsAMissingResult) {
  const auto partial = CalculatorAgentResponse::PartiallyGenerated::fromGeneratedContent(
      GeneratedContent::fromJson(R"({"assistantMessage":"Working on it"})"));
  EXPECT_EQ(partial.assistantMessage, "Working on it");
  EXPECT_FALSE(partial.result.has_value());
  // The content carries no identifier, so the companion has to supply one itself.
  EXPECT_FALSE(partial.id.text().empty());

  const auto nested = CalculatorAgentResponse::PartiallyGenerated::fromGeneratedContent(
      GeneratedContent::fromJson(R"({"result":{"principal":5}})"));
  // This has to be an ASSERT: the next lines dereference the optional, which is undefined when it
  // is empty.
  ASSERT_TRUE(nested.result.has_value());
  EXPECT_EQ(nested.result->principal, 5);
  // Leniency reaches into the nested record: a result holding only principal is kept, with its
  // other fields empty, instead of being rejected or dropped.
  EXPECT_FALSE(nested.result->futureValue.has_value());
}

}  // namespace
}  // namespace halvex
