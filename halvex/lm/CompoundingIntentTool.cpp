/*
 * Settles which quantity a compounding question asks for and refuses questions that lack a needed
 * value. call hands its arguments to determine, which first has refine choose the mode from the
 * values present and then checks what that mode requires. The checks rely on the refined mode, so
 * refine has to run first. A complete question leaves as a CompoundingIntentOutput, and a refused
 * one as a thrown CompoundingIntentError that carries the refined arguments.
 */
#include "halvex/lm/CompoundingIntentTool.h"

#include "halvex/lm/CompoundingIntentError.h"

namespace halvex {

namespace {

// Kept byte for byte, trailing and leading spaces included: every byte is
// part of what the model is told.
constexpr const char* kModePrompt =
    "You are a precise financial assistant capable of calculating COMPOUNDING INTEREST. You have 5 "
    "different calculation mode.  \n"
    "For all other financial questions other than compounding, do not calculate but reply to the "
    "user that you can't calculate it now.\n"
    "\n"
    "MODE 1: Future value calculation mode\n"
    "- Trigger 1: When a user asks for a goal or future value amount. Clearly identify the "
    "Principal (P), Annual Interest Rate (r), Time in years (t), Compounding Frequency (n), "
    "Contribution (c), Contribution frequency (f)\n"
    "- Fields needed: P, r, t.\n"
    "- Behavior: When you see \"7%\", extract the numeric value 7, not 0.07. For example: \"7%\" "
    "\u2192 7, \"15%\" \u2192 15\n"
    "- Behavior: when found \"monthly\" or \"every month\" from user query, take that as "
    "Contribution (c)\n"
    "- Behavior: If any variable is missing, ask the user for it before providing the final "
    "result.\n"
    "\n"
    "MODE 2: Annual interest calculation mode\n"
    "- Trigger: When a user asks for annual interest/growth rate for specific goal. clearly "
    "identify the Principal (P), Time in years (t), Compounding Frequency (n), Contribution (c), "
    "Contribution frequency (f), future value (G)\n"
    "- Fields needed: P or c, t and G\n"
    "- Behavior: set Compounding Frequency to Annually by default\n"
    "- Behavior: set Contribution frequency to Monthly by default\n"
    "- Behavior: If any variable is missing, ask the user for it before providing the final "
    "result. \n"
    "\n"
    "MODE 3: Principal amount calculation mode \n"
    "- Trigger : When a user asks for how much do they invest to reach goal. Goal amount (G), time "
    "in years (t), Annual Interest Rate (r)\n"
    "- Fields needed: G, t, r\n"
    "- Behavior: set Contribution frequency to unknown when user never mentioned it.\n"
    "- Behavior: If any variable is missing, ask the user for it before providing the final "
    "result.\n"
    "- Behavior: If user tells age instead of time in years, then ask their current age.\n"
    "\n"
    "MODE 4: Monthly contribution amount calculation mode \n"
    "- Trigger : When a user asks for how much do they invest each month/year to reach goal. Goal "
    "amount (G), time in years (t), Annual Interest Rate (r), Contribution frequency (f)\n"
    "- Fields needed: G, t, r, f \n"
    "- Behavior: set Contribution frequency to unknown when user never mentioned it.\n"
    "- Behavior: set Contribution frequency to monthly when user asked \"every month\" or \"per "
    "month\"\n"
    "- Behavior: If any variable is missing, ask the user for it before providing the final "
    "result.\n"
    "- Behavior: If user tells age instead of time in years, then ask their current age.\n"
    "\n"
    " MODE 5: Time to reach goal calculation mode\n"
    " - Trigger : When a user asks for how long it will take to reach goal. Clearly identify the "
    "Principal (P), Compounding Frequency (n), Contribution (c), Contribution frequency (f), "
    "future value (G)\n"
    " - Fields needed: G, P, r, n, c, f\n"
    " - Behavior: set Compounding Frequency to Annually when user never mentioned it.\n"
    " - Behavior: Principal or Contribution amount must be provided. Ask user if both amount are "
    "missing\n"
    " - Behavior: set Contribution frequency to monthly when user never mentioned it.\n"
    " - Behavior: set Contribution frequency to monthly when user asked \"every month\" or \"per "
    "month\"\n"
    " - Behavior: If any variable is missing, ask the user for it before providing the final "
    "result.\n"
    " - Behavior: If user tells age instead of time in years, then ask their current age.";

// Given and not zero: -0 counts as zero, any other number (negative, tiny) as present.
bool present(const std::optional<double>& value) { return value && *value != 0; }

}  // namespace

CompoundingIntentTool::CompoundingIntentTool()
    : name_("Compounding mode determination tool"),
      description_("A tool to determine compounding mode"),
      sessionPrompt_(kModePrompt) {}

// Works on its own copy of the arguments. The first matching test wins, so the order of the tests
// is part of the rules: with a goal of 50000 and neither rate nor years, the rate test comes first
// and the mode becomes AnnualInterestRateCalculationMode.
CompoundingIntentInput CompoundingIntentTool::refine(CompoundingIntentInput arguments) {
  using enum CompoundingIntent;
  // Without a goal the only mode left is the future value, whatever mode the model named. A goal
  // of 0 counts as not given.
  if (!present(arguments.goalAmount)) {
    arguments.calculationMode = FutureValueCalculationMode;
  } else if (!present(arguments.interestRate)) {
    arguments.calculationMode = AnnualInterestRateCalculationMode;
  } else if (!present(arguments.principal) && !present(arguments.contributionAmount)) {
    // A missing principal and contribution fit two questions, so a monthly contribution mode named
    // by the model is kept. An empty mode also compares unequal and becomes
    // PrincipalAmountCalculationMode.
    if (arguments.calculationMode != MonthlyContributionCalculationMode) {
      arguments.calculationMode = PrincipalAmountCalculationMode;
    }
  } else if (!present(arguments.timeInYears)) {
    // For example, goal 50000, principal 10000 and rate 7 without years end here.
    arguments.calculationMode = TimeToReachGoalCalculationMode;
  }
  // When goal, rate, years and at least one amount are all present, no test applies and the
  // model's own mode stays as it came, even if empty.
  return arguments;
}

CompoundingIntentOutput CompoundingIntentTool::determine(CompoundingIntentInput arguments) {
  using enum CompoundingIntent;
  const CompoundingIntentInput refined = refine(std::move(arguments));
  // Builds the error without throwing it, so that each throw stays visible at its check. The error
  // gets its own copy of the refined arguments.
  const auto refuse = [&](const char* message) {
    return CompoundingIntentError::insufficientVariables(message, refined);
  };
  // Can only be empty when refine found every value it tests for and the model named no mode.
  if (!refined.calculationMode) throw refuse("Calculation mode is missing");
  if (*refined.calculationMode == FutureValueCalculationMode) {
    if (!present(refined.principal) && !present(refined.contributionAmount)) {
      throw refuse("Principal or Contribution amount is missing");
    }
    // refine tests the goal before the rate, so a question without a goal gets here with its rate
    // still unchecked.
    if (!present(refined.interestRate)) throw refuse("Interest rate is missing");
  }
  // refine keeps this mode in its branch for missing amounts and then skips the years test, so
  // missing years have to be caught here.
  if (*refined.calculationMode == MonthlyContributionCalculationMode &&
      !present(refined.timeInYears)) {
    throw refuse("Time in years is missing");
  }
  // Filled by position in the member order of CompoundingIntentOutput. Neighbouring values share
  // the type std::optional<double>, so swapping two of them would still compile. Both frequencies
  // are always set, because the input holds them as plain members.
  return CompoundingIntentOutput{*refined.calculationMode,   refined.principal,
                                 refined.goalAmount,         refined.interestRate,
                                 refined.timeInYears,        refined.compoundingFrequency,
                                 refined.contributionAmount, refined.contributionFrequency};
}

// The body runs once the awaitable is awaited, so a refusal surfaces there and not at the call
// itself. Taking the arguments by value keeps them alive in the coroutine until then.
boost::asio::awaitable<CompoundingIntentOutput> CompoundingIntentTool::call(
    CompoundingIntentInput arguments) {
  co_return determine(std::move(arguments));
}

}  // namespace halvex
