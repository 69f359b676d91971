#include "halvex/calc/CompoundingCalculatorViewModel.h"

#include <boost/asio/co_spawn.hpp>
#include <cmath>
#include <exception>
#include <ostream>

#include "halvex/calc/CompoundingCalculationMode.h"
#include "halvex/calc/CompoundingCalculatorEngine.h"
#include "halvex/calc/CompoundingCalculatorInput.h"
#include "halvex/calc/CompoundingCalculatorOutput.h"
#include "halvex/calc/LocaleNumberFormat.h"
#include "halvex/core/ErrorDescription.h"

namespace halvex {

namespace {

// A free coroutine, so that the engine and the input live in its frame for
// as long as the engine works on them.
boost::asio::awaitable<std::unique_ptr<HXCalculatorOutput>> runEngine(
    std::shared_ptr<HXCalculatorEngine> engine, std::shared_ptr<const HXCalculatorInput> input) {
  co_return co_await engine->calculate(std::move(input));
}

constexpr const char* kNotFinite = "The result is too large to show";

std::string formattedAmount(double value) {
  const LocaleNumberFormat format({.grouping = true,
                                   .minFractionDigits = 0,
                                   .maxFractionDigits = 0,
                                   .rounding = LocaleNumberFormat::Rounding::halfUp});
  return format.format(value).value_or("Error");
}

std::int64_t wholePercent(double paidIn, double futureValue) {
  const double percent = paidIn / futureValue * 100;
  // 2^63 is the first double outside the signed 64-bit range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(percent) || percent < -kLimit || percent >= kLimit) return 0;
  return static_cast<std::int64_t>(std::trunc(percent));
}

}  // namespace

CompoundingCalculatorViewModel::CompoundingCalculatorViewModel(
    MainExecutor& main, boost::asio::any_io_executor engineExecutor, std::ostream& console)
    : CompoundingCalculatorViewModel(main, std::move(engineExecutor),
                                     std::make_shared<CompoundingCalculatorEngine>(), console) {}

CompoundingCalculatorViewModel::CompoundingCalculatorViewModel(
    MainExecutor& main, boost::asio::any_io_executor engineExecutor,
    std::shared_ptr<HXCalculatorEngine> engine, std::ostream& console)
    : main_(main),
      engineExecutor_(std::move(engineExecutor)),
      engine_(std::move(engine)),
      console_(console) {}

CompoundingCalculatorViewModel::~CompoundingCalculatorViewModel() = default;

template <typename T>
void CompoundingCalculatorViewModel::assign(T& field, T value, Field which) {
  field = std::move(value);
  changes_.notify(which);
}

void CompoundingCalculatorViewModel::setPrincipal(double value) {
  assign(principal_, value, Field::principal);
}
void CompoundingCalculatorViewModel::setTimeInYears(double value) {
  assign(timeInYears_, value, Field::timeInYears);
}
void CompoundingCalculatorViewModel::setRateAnnual(double value) {
  assign(rateAnnual_, value, Field::rateAnnual);
}
void CompoundingCalculatorViewModel::setContribution(double value) {
  assign(contribution_, value, Field::contribution);
}
void CompoundingCalculatorViewModel::setCompoundingFrequency(CompoundingFrequency value) {
  assign(compoundingFrequency_, value, Field::compoundingFrequency);
}
void CompoundingCalculatorViewModel::setContributionFrequency(ContributionFrequency value) {
  assign(contributionFrequency_, value, Field::contributionFrequency);
}

void CompoundingCalculatorViewModel::calculate() {
  // Written as "not above" so that a NaN period or rate stops here too.
  if (!(timeInYears_ > 0) || !(rateAnnual_ > 0)) return;
  main_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    startCalculation();
  });
}

void CompoundingCalculatorViewModel::startCalculation() {
  // The plan as it stands when the task runs, not when calculate() was called.
  auto input = std::make_shared<const CompoundingCalculatorInput>(
      CompoundingCalculationMode::FutureValueCalculationMode, principal_, timeInYears_, rateAnnual_,
      contribution_, compoundingFrequency_, contributionFrequency_, 0.0, true);
  boost::asio::co_spawn(engineExecutor_, runEngine(engine_, std::move(input)),
                        [main = &main_, this, alive = std::weak_ptr<int>(alive_)](
                            std::exception_ptr error, std::unique_ptr<HXCalculatorOutput> output) {
                          // Runs on the engine's executor: only hand over to the main thread.
                          std::shared_ptr<HXCalculatorOutput> result(std::move(output));
                          main->post([this, alive, error, result] {
                            if (alive.expired()) return;
                            if (error) {
                              console_ << "Error: " << errorDescription(error) << std::endl;
                              return;
                            }
                            apply(result.get());
                          });
                        });
}

void CompoundingCalculatorViewModel::apply(const HXCalculatorOutput* output) {
  const auto* compounding = dynamic_cast<const CompoundingCalculatorOutput*>(output);
  if (compounding == nullptr) {
    console_ << "Error: Output is not of type CompoundingCalculatorOutput" << std::endl;
    return;
  }
  const double futureValue = compounding->futureValue;
  // The view model's own amounts, as they stand now, with the engine's count.
  const double paidIn =
      principal_ + contribution_ * static_cast<double>(compounding->totalNumOfContribution);
  // An overflowing plan gives infinities or NaN, which would show as "-NaN" or
  // "∞": no number is better than a wrong one, so it fails like the engine does.
  if (!std::isfinite(futureValue) || !std::isfinite(paidIn) ||
      !std::isfinite(futureValue - paidIn)) {
    console_ << "Error: " << kNotFinite << std::endl;
    return;
  }
  assign(strResult_, formattedAmount(futureValue), Field::strResult);
  assign(totalContribute_, formattedAmount(paidIn), Field::totalContribute);
  assign(totalInterest_, formattedAmount(futureValue - paidIn), Field::totalInterest);
  assign(totalContributePercent_, wholePercent(paidIn, futureValue), Field::totalContributePercent);
  std::vector<ValueOverTime> series;
  if (compounding->valueOverTime) series = *compounding->valueOverTime;
  assign(futureValueOverTime_, std::move(series), Field::futureValueOverTime);
}

}  // namespace halvex
