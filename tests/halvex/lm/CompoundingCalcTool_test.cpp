// The compounding calculation tool: the engine input and the result it returns.

#include "halvex/lm/CompoundingCalcTool.h"

#include <gtest/gtest.h>

#include <cmath>

#include "halvex/lm/CompoundingCalculationError.h"
#include "tests/support/RunSync.h"

namespace halvex {
namespace {

using enum CompoundingIntent;
using velkora::testing::runSync;

// Tests the tool that turns a model's compounding arguments into engine input, runs the engine and
// returns its figures. The helper here builds a base question of 1000 at 5 percent for 10 years,
// compounded annually, and each test changes only the fields it is about. The mapping is first
// checked alone through engineInput, then the whole path through call, including the error raised
// when the engine cannot answer. The rate changes form on the way: the engine works in percent,
// while the result holds a fraction.
CompoundingIntentOutput question(CompoundingIntent intent) {
  CompoundingIntentOutput output;
  output.intent = intent;
  output.principal = 1000;
  output.interestRate = 5;
  output.timeInYears = 10;
  output.compoundingFrequency = CompoundingCalculatorFrequency::annually;
  output.contributionFrequency = CompoundingContributionFrequency::monthly;
  return output;
}

TEST(CompoundingCalcToolTest, Texts) {
  const CompoundingCalcTool tool;
  EXPECT_EQ(tool.name(), "Compounding calculator");
  EXPECT_EQ(tool.description(), "A tool to calculate compounding & mortage calculation.");
  EXPECT_EQ(tool.sessionPrompt(),
            "Always use Compounding calculator tool to perform compounding calculation.");
  EXPECT_EQ(tool.debugView(), "No debug view for Compounding calculator");
  // The addresses are compared, not the contents: the tool must return a reference to the one
  // shared schema, not a copy.
  EXPECT_EQ(&tool.parameters(), &CompoundingIntentOutput::generationSchema());
}

TEST(CompoundingCalcToolTest, EveryRowOfTheEngineInputTable) {
  // A rate above 0 and below 1 is taken as a fraction and multiplied by 100, so 0.07 becomes 7 and
  // 0.999 becomes 99.9. From 1 upwards it is already a percentage, so 1 means 1 percent. Zero,
  // negative, NaN and absent rates are all sent as no rate.
  struct RateRow {
    std::optional<double> given;
    std::optional<double> sent;
  };
  for (const RateRow& row : std::vector<RateRow>{{0.07, 7},
                                                 {7, 7},
                                                 {1, 1},
                                                 {0.999, 99.9},
                                                 {0, std::nullopt},
                                                 {-3, std::nullopt},
                                                 {std::nullopt, std::nullopt},
                                                 {std::nan(""), std::nullopt}}) {
    auto arguments = question(FutureValueCalculationMode);
    arguments.interestRate = row.given;
    const auto rate = CompoundingCalcTool::engineInput(arguments).rateAnnual;
    // The assertion guards the dereference of row.sent below. In the failure text an absent rate
    // is shown as -1.
    ASSERT_EQ(rate.has_value(), row.sent.has_value()) << row.given.value_or(-1);
    if (rate) {
      // Scaling 0.07 by 100 in binary floating point need not give exactly 7, hence the tolerant
      // comparison.
      EXPECT_DOUBLE_EQ(*rate, *row.sent);
    }
  }

  struct ModeRow {
    CompoundingIntent intent;
    CompoundingCalculationMode mode;
  };
  // The intent and engine enumerations share their case names. The unqualified names are the
  // intents, brought in by the using declaration, so the engine modes have to be spelled out.
  // Unknown has no counterpart and falls back to the future value mode.
  for (const ModeRow& row : std::vector<ModeRow>{
           {FutureValueCalculationMode, CompoundingCalculationMode::FutureValueCalculationMode},
           {AnnualInterestRateCalculationMode,
            CompoundingCalculationMode::AnnualInterestRateCalculationMode},
           {PrincipalAmountCalculationMode,
            CompoundingCalculationMode::PrincipalAmountCalculationMode},
           {MonthlyContributionCalculationMode,
            CompoundingCalculationMode::MonthlyContributionCalculationMode},
           {TimeToReachGoalCalculationMode,
            CompoundingCalculationMode::TimeToReachGoalCalculationMode},
           {Unknown, CompoundingCalculationMode::FutureValueCalculationMode},
       }) {
    EXPECT_EQ(CompoundingCalcTool::engineInput(question(row.intent)).mode, row.mode);
  }

  auto arguments = question(FutureValueCalculationMode);
  arguments.contributionAmount = 50;
  CompoundingCalculatorInput input = CompoundingCalcTool::engineInput(arguments);
  EXPECT_EQ(input.principal, 1000);
  EXPECT_EQ(input.timeInYears, 10);
  EXPECT_EQ(input.contribution, 50);
  EXPECT_EQ(input.compoundingFrequency, CompoundingFrequency::annually);
  EXPECT_EQ(input.contributionFrequency, ContributionFrequency::monthly);
  EXPECT_FALSE(input.includesValueOverTime);

  // Both frequencies are swapped from the base question, so a mapping that crossed them over or
  // returned a constant would show up.
  arguments.compoundingFrequency = CompoundingCalculatorFrequency::monthly;
  arguments.contributionFrequency = CompoundingContributionFrequency::annually;
  input = CompoundingCalcTool::engineInput(arguments);
  EXPECT_EQ(input.compoundingFrequency, CompoundingFrequency::monthly);
  EXPECT_EQ(input.contributionFrequency, ContributionFrequency::annually);
  // Absent frequencies both become monthly, although the base question compounds annually. An
  // absent principal stays absent and is not turned into zero.
  arguments.compoundingFrequency.reset();
  arguments.contributionFrequency.reset();
  arguments.principal.reset();
  input = CompoundingCalcTool::engineInput(arguments);
  EXPECT_EQ(input.compoundingFrequency, CompoundingFrequency::monthly);
  EXPECT_EQ(input.contributionFrequency, ContributionFrequency::monthly);
  EXPECT_FALSE(input.principal.has_value());

  // A goal is passed on as futureValue except in the future value mode, where it is dropped:
  // 100000 becomes 0. A missing goal is also sent as 0. Unknown keeps its goal although it maps to
  // the future value mode, and a negative goal goes through unchanged.
  struct GoalRow {
    CompoundingIntent intent;
    std::optional<double> goal;
    double futureValue;
  };
  for (const GoalRow& row : std::vector<GoalRow>{{FutureValueCalculationMode, 100000, 0},
                                                 {TimeToReachGoalCalculationMode, 100000, 100000},
                                                 {TimeToReachGoalCalculationMode, std::nullopt, 0},
                                                 {Unknown, 5000, 5000},
                                                 {PrincipalAmountCalculationMode, -20, -20}}) {
    auto withGoal = question(row.intent);
    withGoal.goalAmount = row.goal;
    EXPECT_EQ(CompoundingCalcTool::engineInput(withGoal).futureValue, row.futureValue);
  }
}

TEST(CompoundingCalcToolTest, ReturnsTheEngineFiguresWithTheRateAsAFraction) {
  CompoundingCalcTool tool;
  const CompoundingGuideResult result = runSync(tool.call(question(FutureValueCalculationMode)));
  // 1000 times 1.05 to the power 10 is 1628.8946, so the tolerance of half a cent accepts the
  // rounded figure.
  EXPECT_NEAR(result.futureValue, 1628.89, 0.005);
  EXPECT_EQ(result.principal, 1000);
  EXPECT_DOUBLE_EQ(result.annualInterestRate, 0.05);
  EXPECT_EQ(result.timeInYears, 10);
  // The question gave no contribution, and the result reports that as 0.
  EXPECT_EQ(result.regularContributionAmount, 0);
  EXPECT_EQ(result.compoundingFrequency, CompoundingCalculatorFrequency::annually);
  EXPECT_EQ(result.contributionFrequency, CompoundingContributionFrequency::monthly);

  // A fraction given by the model comes back as the same fraction.
  auto fraction = question(FutureValueCalculationMode);
  // 0.05 is raised to 5 for the engine and divided back to 0.05 for the result, so the caller sees
  // the form it sent.
  fraction.interestRate = 0.05;
  EXPECT_DOUBLE_EQ(runSync(tool.call(fraction)).annualInterestRate, 0.05);

  // Backwards: the principal that reaches the goal.
  auto principal = question(PrincipalAmountCalculationMode);
  // The principal is the unknown here, so it is cleared. The goal is the exact outcome of the
  // forward case, and dividing it by 1.05 to the power 10 leads back to 1000.
  principal.principal.reset();
  principal.goalAmount = 1628.894627;
  EXPECT_NEAR(runSync(tool.call(principal)).principal, 1000, 0.01);
}

TEST(CompoundingCalcToolTest, AnUnknownIntentWithAGoalIsACalculationError) {
  CompoundingCalcTool tool;
  auto arguments = question(Unknown);
  // This goal makes the input contradictory: Unknown selects the future value mode, yet 5000 is
  // passed as the future value. The error carries that engine input, which is how the checks below
  // can see both halves.
  arguments.goalAmount = 5000;
  try {
    runSync(tool.call(arguments));
    FAIL() << "calculated";
  } catch (const CompoundingCalculationError& error) {
    EXPECT_EQ(error.errorCase(), CompoundingCalculationError::Case::UnknownError);
    EXPECT_EQ(error.message(), "Calculation error");
    EXPECT_EQ(error.input().mode, CompoundingCalculationMode::FutureValueCalculationMode);
    EXPECT_EQ(error.input().futureValue, 5000);
  }
  // Without a goal the same intent is computed forwards.
  EXPECT_NEAR(runSync(tool.call(question(Unknown))).futureValue, 1628.89, 0.005);
}

}  // namespace
}  // namespace halvex
