/*
 * Solves compound-interest plans, either forwards or backwards from a goal. calculate() checks the
 * input's type and picks the direction by whether a positive goal is given; the mode matters only
 * backwards. Both directions first reduce the input to a Plan, which fills in defaults and turns
 * percent and frequencies into plain numbers. Three backward modes use closed formulas, while the
 * rate is found by iteration in solveAnnualRate(). Contribution counts pass through
 * toWholeNumber(), so one that does not fit ends the calculation with an exception.
 */
#include "halvex/calc/CompoundingCalculatorEngine.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "halvex/core/DomainError.h"

namespace halvex {

namespace {

constexpr double kDefaultRate = 0.07;
constexpr int kMaxNewtonSteps = 100;
constexpr double kNewtonStep = 0.0001;
constexpr double kNewtonTolerance = 0.00001;
// 365 days, so the dates of the series take no account of leap days.
constexpr std::chrono::seconds kYear{31'536'000};

DomainError invalidInput() { return DomainError("Halvex", 0, "Invalid Input"); }

std::int64_t toWholeNumber(double value) {
  // 2^63 itself is the first double that no longer fits.
  constexpr double kLimit = 9223372036854775808.0;
  // Converting a NaN or out-of-range double to an integer is undefined behaviour, so this check
  // must come before the cast.
  if (!std::isfinite(value) || value < -kLimit || value >= kLimit) throw invalidInput();
  return static_cast<std::int64_t>(std::trunc(value));
}

// The plan's known quantities, with the defaults for absent ones.
struct Plan {
  double principal;
  double time;
  double rate;  // a fraction
  double contribution;
  double compoundingPerYear;
  double contributionsPerYear;
  bool monthlyCompounding;

  explicit Plan(const CompoundingCalculatorInput& input)
      : principal(input.principal.value_or(0)),
        time(input.timeInYears.value_or(0)),
        rate(input.rateAnnual ? *input.rateAnnual * 0.01 : kDefaultRate),
        contribution(input.contribution.value_or(0)),
        compoundingPerYear(input.compoundingFrequency == CompoundingFrequency::monthly ? 12 : 1),
        contributionsPerYear(input.contributionFrequency == ContributionFrequency::monthly ? 12
                                                                                           : 1),
        monthlyCompounding(input.compoundingFrequency == CompoundingFrequency::monthly) {}
};

}  // namespace

boost::asio::awaitable<std::unique_ptr<HXCalculatorOutput>> CompoundingCalculatorEngine::calculate(
    std::shared_ptr<const HXCalculatorInput> input) {
  // The cast also yields null for a null input, which is therefore rejected like a wrong type.
  const auto* compounding = dynamic_cast<const CompoundingCalculatorInput*>(input.get());
  if (compounding == nullptr) throw invalidInput();
  // A NaN goal fails this comparison and takes the forward path.
  if (compounding->futureValue > 0) {
    auto output = calculateMissingValue(*compounding);
    if (!output) co_return nullptr;
    co_return std::make_unique<CompoundingCalculatorOutput>(std::move(*output));
  }
  co_return std::make_unique<CompoundingCalculatorOutput>(calculateFutureValue(*compounding));
}

CompoundingCalculatorOutput CompoundingCalculatorEngine::calculateFutureValue(
    const CompoundingCalculatorInput& input) const {
  const Plan plan(input);
  const double P = plan.principal, t = plan.time, r = plan.rate, C = plan.contribution;
  const double m = plan.compoundingPerYear, k = plan.contributionsPerYear;

  double growth;      // value of 1 after one compounding period
  double periodRate;  // rate of one contribution period (monthly) or of a year (annual)
  if (plan.monthlyCompounding) {
    growth = 1 + r / 12;
    // Converts the monthly rate to the contribution rhythm: at 6 %, monthly payments earn 0.005
    // per period, yearly ones 1.005^12 - 1, about 0.0617.
    periodRate = std::pow(growth, 12 / k) - 1;
  } else {
    growth = 1 + r;
    periodRate = r;
  }
  // Under annual compounding the year's contributions are credited together
  // at the year's end, so they earn nothing within the year.
  auto contributionPart = [&](double years) {
    if (plan.monthlyCompounding) return C * (std::pow(1 + periodRate, k * years) - 1) / periodRate;
    // At 10 % with 100 paid monthly, two years give 0.21 / 0.1 * 12 * 100 = 2520.
    return (std::pow(1 + r, years) - 1) / r * k * C;
  };

  const std::int64_t contributions = toWholeNumber(k * t);
  std::vector<ValueOverTime> series;
  if (input.includesValueOverTime) {
    const std::int64_t years = toWholeNumber(t);
    // Below two whole years the series stays empty, though still present in the output.
    if (years >= 2) {
      const std::int64_t points = std::min(years, kMaxValueOverTimePoints);
      series.reserve(static_cast<std::size_t>(points));
      for (std::int64_t y = 0; y < points; ++y) {
        const double value = P * std::pow(growth, m * static_cast<double>(y)) +
                             contributionPart(static_cast<double>(y));
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now());
        series.push_back(ValueOverTime{now + (y + 1) * kYear, value});
      }
    }
  }

  const double futureValue = contributionPart(t) + P * std::pow(growth, m * t);
  return CompoundingCalculatorOutput(P, r, C, contributions, input.contributionFrequency,
                                     futureValue, t, std::move(series));
}

std::optional<CompoundingCalculatorOutput> CompoundingCalculatorEngine::calculateMissingValue(
    const CompoundingCalculatorInput& input) const {
  const Plan plan(input);
  const double P = plan.principal, t = plan.time, r = plan.rate, C = plan.contribution;
  const double m = plan.compoundingPerYear, k = plan.contributionsPerYear;
  const double FV = input.futureValue;
  const auto frequency = input.contributionFrequency;

  switch (input.mode) {
    case CompoundingCalculationMode::FutureValueCalculationMode:
      return std::nullopt;
    case CompoundingCalculationMode::AnnualInterestRateCalculationMode: {
      const double rate = solveAnnualRate(P, C, t, m, k, FV).rate;
      return CompoundingCalculatorOutput(P, rate, C, toWholeNumber(k * t), frequency, FV, t,
                                         std::nullopt);
    }
    case CompoundingCalculationMode::PrincipalAmountCalculationMode: {
      const double g = std::pow(1 + r / m, m * t);
      // The goal less what the contributions grow to, discounted to today. With yearly periods, 10
      // %, two years, contributions of 100 and a goal of 1420: (1420 - 210) / 1.21 = 1000.
      double principal = (FV - C * (g - 1) / (r / k)) / g;
      // Contributions that reach the goal alone would need a negative principal; that, or NaN,
      // becomes 0.
      if (!(principal > 0)) principal = 0;
      return CompoundingCalculatorOutput(principal, r, C, toWholeNumber(k * t), frequency, FV, t,
                                         std::nullopt);
    }
    case CompoundingCalculationMode::MonthlyContributionCalculationMode: {
      const double g = std::pow(1 + r / m, m * t);
      const double q = std::pow(1 + r / m, m / k);
      const double contribution = (FV - P * g) / (q * (g - 1) / (r / m));
      return CompoundingCalculatorOutput(P, r, contribution, toWholeNumber(k * t), frequency, FV, t,
                                         std::nullopt);
    }
    case CompoundingCalculationMode::TimeToReachGoalCalculationMode: {
      const double i = std::pow(1 + r / m, m / k) - 1;
      // Solves FV + C/i = (P + C/i) * (1 + i)^n for n periods, then divides by k for years. With
      // yearly periods, i = 0.1, P = 1000, C = 100 and FV = 1420, the ratio is 2420 / 2000 = 1.21,
      // so two years.
      const double years = std::log((FV + C / i) / (P + C / i)) / std::log(1 + i) / k;
      return CompoundingCalculatorOutput(P, r, C, toWholeNumber(k * years), frequency, FV, years,
                                         std::nullopt);
    }
  }
  return std::nullopt;
}

CompoundingCalculatorEngine::RateSolution CompoundingCalculatorEngine::solveAnnualRate(
    double principal, double contribution, double timeInYears, double compoundingPerYear,
    double contributionsPerYear, double futureValue) {
  const double m = compoundingPerYear, k = contributionsPerYear;
  // The plan's final value at rate x minus the goal; its root is the wanted rate.
  auto f = [&](double x) {
    const double g = std::pow(1 + x / m, m * timeInYears);
    return principal * g + contribution * (g - 1) / (x / k) - futureValue;
  };
  double x = 0.05;
  for (int step = 1; step <= kMaxNewtonSteps; ++step) {
    const double fx = f(x);
    // A forward difference stands in for the derivative. When the rate has no effect, as with a
    // zero period, the slope is 0 and x leaves the finite range, so the loop runs out unconverged.
    const double slope = (f(x + kNewtonStep) - fx) / kNewtonStep;
    const double next = x - fx / slope;
    // A NaN difference fails this comparison, so it never counts as converged.
    if (std::fabs(next - x) < kNewtonTolerance) return RateSolution{next, step, true};
    x = next;
  }
  return RateSolution{0, kMaxNewtonSteps, false};
}

}  // namespace halvex
