#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "halvex/calc/CompoundingCalculatorInput.h"
#include "halvex/calc/CompoundingCalculatorOutput.h"
#include "halvex/calc/HXCalculatorEngine.h"

namespace halvex {

// Compound-interest calculator for a savings plan: the future value forwards,
// or backwards the annual rate, the principal, the contribution per period or
// the time, given the future value. Keeps no state, so one engine may serve
// any number of concurrent calls from any thread.
//
// Failures: halvex::DomainError("Halvex", 0, "Invalid Input") for an input of
// another type, and for a contribution count (or, with the series, a number
// of whole years) that is not finite or does not fit a signed 64-bit integer.
class CompoundingCalculatorEngine : public HXCalculatorEngine {
 public:
  // The value series stops after this many yearly points; the future value
  // still covers the whole period.
  static constexpr std::int64_t kMaxValueOverTimePoints = 10'000;

  struct RateSolution {
    double rate = 0;  // a fraction; 0 when Newton's method did not converge
    int steps = 0;    // Newton steps taken
    bool converged = false;
  };

  CompoundingCalculatorEngine() = default;

  // A CompoundingCalculatorOutput: the backward solution when the input's
  // future value is above 0 (none in FutureValueCalculationMode), else the
  // forward computation.
  boost::asio::awaitable<std::unique_ptr<HXCalculatorOutput>> calculate(
      std::shared_ptr<const HXCalculatorInput> input) override;

  // Forward computation, whatever the mode; the series only when asked for.
  CompoundingCalculatorOutput calculateFutureValue(const CompoundingCalculatorInput& input) const;
  // Backward solution for the mode's unknown; never builds the series.
  std::optional<CompoundingCalculatorOutput> calculateMissingValue(
      const CompoundingCalculatorInput& input) const;

  // The annual rate at which the plan reaches `futureValue` in `timeInYears`,
  // by Newton's method from 5 % (at most 100 steps).
  static RateSolution solveAnnualRate(double principal, double contribution, double timeInYears,
                                      double compoundingPerYear, double contributionsPerYear,
                                      double futureValue);
};

}  // namespace halvex
