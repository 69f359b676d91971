/*
 * Builds the JSON for one scripted calculator conversation. The same figures run through every
 * step: the arguments are written once, copied into the second call with an intent added, and
 * matched by hand in the result, so a change to them must be made in both places.
 */
#include "tests/support/CalculatorConversation.h"

#include "tests/support/ScriptedLanguageModel.h"

namespace halvex::testing {

namespace json = boost::json;

json::object calculatorArguments() {
  return json::object{{"principal", 1000},
                      {"interestRate", 5},
                      {"timeInYears", 10},
                      {"compoundingFrequency", "annually"},
                      {"contributionFrequency", "monthly"}};
}

// Copies the members instead of listing them again, so the two tool calls cannot drift apart.
json::object settledCalculatorArguments() {
  json::object settled{{"intent", "FutureValueCalculationMode"}};
  for (const auto& member : calculatorArguments()) settled[member.key()] = member.value();
  return settled;
}

// The rate is a fraction here, 0.05, where the arguments give it as the percentage 5.
json::object calculatorResult(double futureValue) {
  return json::object{
      {"futureValue", futureValue},         {"principal", 1000}, {"annualInterestRate", 0.05},
      {"compoundingFrequency", "annually"}, {"timeInYears", 10}, {"regularContributionAmount", 0},
      {"contributionFrequency", "monthly"}};
}

std::vector<std::string> calculatorConversation(const std::string& assistantMessage,
                                                double futureValue) {
  // The order is part of the script: each reply answers the turn that follows the one before.
  return {
      ScriptedLanguageModel::toolCall("Compounding mode determination tool", calculatorArguments()),
      ScriptedLanguageModel::toolCall("Compounding calculator", settledCalculatorArguments()),
      ScriptedLanguageModel::answer(json::object{{"assistantMessage", assistantMessage},
                                                 {"result", calculatorResult(futureValue)}}),
  };
}

}  // namespace halvex::testing
