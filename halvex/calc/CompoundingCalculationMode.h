#pragma once

namespace halvex {

// Which quantity of a savings plan the compounding engine solves for.
enum class CompoundingCalculationMode {
  FutureValueCalculationMode,          // the future value, computed forwards
  AnnualInterestRateCalculationMode,   // the annual interest rate
  PrincipalAmountCalculationMode,      // the starting principal
  MonthlyContributionCalculationMode,  // the contribution per contribution period
  TimeToReachGoalCalculationMode,      // the years until the future value is reached
};

}  // namespace halvex
