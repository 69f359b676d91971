/*
 * Carries a model's compounding question to the calculation engine and its answer back. In call,
 * engineInput translates the arguments, with engineMode and ratePercent settling the mode and the
 * unit of the rate, the engine computes, and guideResult translates the output. The input outlives
 * the calculation because both the result and the error need it afterwards.
 */
#include "halvex/lm/CompoundingCalcTool.h"

#include <cmath>
#include <memory>

#include "halvex/calc/CompoundingCalculatorEngine.h"
#include "halvex/lm/CompoundingCalculationError.h"

namespace halvex {

namespace {

CompoundingCalculationMode engineMode(CompoundingIntent intent) {
  switch (intent) {
    case CompoundingIntent::AnnualInterestRateCalculationMode:
      return CompoundingCalculationMode::AnnualInterestRateCalculationMode;
    case CompoundingIntent::PrincipalAmountCalculationMode:
      return CompoundingCalculationMode::PrincipalAmountCalculationMode;
    case CompoundingIntent::MonthlyContributionCalculationMode:
      return CompoundingCalculationMode::MonthlyContributionCalculationMode;
    case CompoundingIntent::TimeToReachGoalCalculationMode:
      return CompoundingCalculationMode::TimeToReachGoalCalculationMode;
    // An Unknown intent is computed as a future value. The switch has no default, so compilers
    // that check enum switches can point out a newly added intent.
    case CompoundingIntent::FutureValueCalculationMode:
    case CompoundingIntent::Unknown:
      break;
  }
  return CompoundingCalculationMode::FutureValueCalculationMode;
}

std::optional<double> ratePercent(std::optional<double> rate) {
  // NaN fails the comparison too, so it is absent like zero and negatives.
  if (!rate || !(*rate > 0)) return std::nullopt;
  // 0.07 becomes 7, while 7 stays 7. The boundary belongs to percentages: 1 means 1 percent, but
  // 0.5 means 50.
  return *rate < 1 ? *rate * 100 : *rate;
}

}  // namespace

CompoundingCalcTool::CompoundingCalcTool()
    : name_("Compounding calculator"),
      description_("A tool to calculate compounding & mortage calculation."),
      sessionPrompt_("Always use Compounding calculator tool to perform compounding calculation.") {
}

CompoundingCalculatorInput CompoundingCalcTool::engineInput(
    const CompoundingIntentOutput& arguments) {
  // For both frequencies, whatever does not equal annually counts as monthly.
  const CompoundingFrequency compounding =
      arguments.compoundingFrequency == CompoundingCalculatorFrequency::annually
          ? CompoundingFrequency::annually
          : CompoundingFrequency::monthly;
  const ContributionFrequency contribution =
      arguments.contributionFrequency == CompoundingContributionFrequency::annually
          ? ContributionFrequency::annually
          : ContributionFrequency::monthly;
  // The goal is passed on for every intent except FutureValueCalculationMode, where that amount is
  // the thing to be computed; there, and when no goal was given, the engine gets 0.
  const double futureValue =
      arguments.goalAmount && arguments.intent != CompoundingIntent::FutureValueCalculationMode
          ? *arguments.goalAmount
          : 0;
  return CompoundingCalculatorInput(engineMode(arguments.intent), arguments.principal,
                                    arguments.timeInYears, ratePercent(arguments.interestRate),
                                    arguments.contributionAmount, compounding, contribution,
                                    futureValue, false);
}

CompoundingGuideResult CompoundingCalcTool::guideResult(const CompoundingCalculatorOutput& output,
                                                        const CompoundingCalculatorInput& input) {
  // The values are matched to the struct's fields by position, so they must follow its declaration
  // order; several are doubles, and a swap would compile unnoticed. The compounding frequency is
  // taken from the input, the contribution frequency from the output.
  return CompoundingGuideResult{output.futureValue,
                                output.principal,
                                output.rateAnnual,
                                input.compoundingFrequency == CompoundingFrequency::annually
                                    ? CompoundingCalculatorFrequency::annually
                                    : CompoundingCalculatorFrequency::monthly,
                                output.timeInYears,
                                output.regularContributionAmount,
                                output.contributionFrequency == ContributionFrequency::annually
                                    ? CompoundingContributionFrequency::annually
                                    : CompoundingContributionFrequency::monthly};
}

boost::asio::awaitable<CompoundingGuideResult> CompoundingCalcTool::call(
    CompoundingIntentOutput arguments) {
  // Shared and const: the engine is handed the same object that the error and guideResult read
  // after the await.
  auto input = std::make_shared<const CompoundingCalculatorInput>(engineInput(arguments));
  CompoundingCalculatorEngine engine;
  std::unique_ptr<HXCalculatorOutput> output;
  try {
    output = co_await engine.calculate(input);
  } catch (...) {
    // The engine's own error is dropped: the model only learns that it failed.
    output.reset();
  }
  // The cast gives null both for an empty output and for another output type, so the check below
  // turns a thrown error, a missing result and an unexpected one into the same exception.
  const auto* result = dynamic_cast<const CompoundingCalculatorOutput*>(output.get());
  if (!result) throw CompoundingCalculationError::UnknownError("Calculation error", *input);
  co_return guideResult(*result, *input);
}

}  // namespace halvex
