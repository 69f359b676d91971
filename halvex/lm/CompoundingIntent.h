#pragma once

#include <array>
#include <string_view>

#include "halvex/lm/Generable.h"

namespace halvex {

// Which compounding calculation a question asks for, as the model names it. A case's generated form
// is its name.
enum class CompoundingIntent {
  FutureValueCalculationMode,
  AnnualInterestRateCalculationMode,
  PrincipalAmountCalculationMode,
  MonthlyContributionCalculationMode,
  TimeToReachGoalCalculationMode,
  Unknown
};

}  // namespace halvex

template <>
struct halvex::lm::ChoiceNames<halvex::CompoundingIntent> {
  static constexpr std::string_view typeName = "CompoundingIntent";
  static constexpr std::array<std::string_view, 6> cases = {
      "FutureValueCalculationMode",     "AnnualInterestRateCalculationMode",
      "PrincipalAmountCalculationMode", "MonthlyContributionCalculationMode",
      "TimeToReachGoalCalculationMode", "Unknown"};
};
