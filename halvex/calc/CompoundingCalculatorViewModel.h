#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "halvex/calc/CompoundingFrequency.h"
#include "halvex/calc/ContributionFrequency.h"
#include "halvex/calc/HXCalculatorEngine.h"
#include "halvex/calc/ValueOverTime.h"
#include "halvex/core/MainExecutor.h"
#include "halvex/core/Observers.h"

namespace halvex {

// The state of the compounding calculator screen: the plan the user edits
// (principal, period, rate in percent, contribution, two frequencies) and the
// last result, formatted for display in the current locale, with its value
// series.
//
// Threads: every member is used on the main executor's thread. calculate()
// reads the plan in a task posted to the main executor, awaits the engine on
// `engineExecutor` (never on the main thread), and applies the result in a
// later main-thread task. A view model destroyed while a calculation runs
// simply drops that result.
// Lifetime: `main`, the engine's executor and the console (standard output
// unless given) must outlive the view model and any calculation it started.
class CompoundingCalculatorViewModel {
 public:
  // Which field changed; observers are told after each change, one call per
  // assignment (also when the value stays the same), on the main thread.
  enum class Field {
    principal,
    timeInYears,
    rateAnnual,
    contribution,
    compoundingFrequency,
    contributionFrequency,
    strResult,
    totalContribute,
    totalContributePercent,
    totalInterest,
    futureValueOverTime,
  };
  using Changes = Observers<Field>;

  // A view model with its own CompoundingCalculatorEngine.
  CompoundingCalculatorViewModel(MainExecutor& main, boost::asio::any_io_executor engineExecutor,
                                 std::ostream& console = std::cout);
  // The same over another engine (shared, so a running calculation keeps it).
  CompoundingCalculatorViewModel(MainExecutor& main, boost::asio::any_io_executor engineExecutor,
                                 std::shared_ptr<HXCalculatorEngine> engine,
                                 std::ostream& console = std::cout);
  ~CompoundingCalculatorViewModel();

  CompoundingCalculatorViewModel(const CompoundingCalculatorViewModel&) = delete;
  CompoundingCalculatorViewModel& operator=(const CompoundingCalculatorViewModel&) = delete;

  double principal() const { return principal_; }
  void setPrincipal(double value);
  double timeInYears() const { return timeInYears_; }
  void setTimeInYears(double value);
  // In percent: 5.5 means 5.5 %.
  double rateAnnual() const { return rateAnnual_; }
  void setRateAnnual(double value);
  double contribution() const { return contribution_; }
  void setContribution(double value);
  CompoundingFrequency compoundingFrequency() const { return compoundingFrequency_; }
  void setCompoundingFrequency(CompoundingFrequency value);
  ContributionFrequency contributionFrequency() const { return contributionFrequency_; }
  void setContributionFrequency(ContributionFrequency value);

  // The future value; empty while there is no result yet.
  const std::string& strResult() const { return strResult_; }
  // Principal plus every contribution.
  const std::string& totalContribute() const { return totalContribute_; }
  // The paid-in share of the future value in whole percent; 0 when that
  // share is not a finite number within the 64-bit range.
  std::int64_t totalContributePercent() const { return totalContributePercent_; }
  const std::string& totalInterest() const { return totalInterest_; }
  const std::vector<ValueOverTime>& futureValueOverTime() const { return futureValueOverTime_; }

  // Computes the plan forwards unless the period or the rate is not above 0
  // (then nothing happens). Returns at once; the result replaces all five
  // result fields when it arrives. A failing engine leaves the last result
  // and writes "Error: <description>" (or, for an output of another type,
  // "Error: Output is not of type CompoundingCalculatorOutput") to the
  // console; so does a result that is not a finite number (an overflowing
  // plan), with "Error: The result is too large to show".
  void calculate();

  [[nodiscard]] Changes::Subscription observe(Changes::Callback callback) {
    return changes_.subscribe(std::move(callback));
  }

 private:
  void startCalculation();
  void apply(const HXCalculatorOutput* output);
  template <typename T>
  void assign(T& field, T value, Field which);

  MainExecutor& main_;
  boost::asio::any_io_executor engineExecutor_;
  std::shared_ptr<HXCalculatorEngine> engine_;
  std::ostream& console_;
  // Held by nothing else: tasks that outlive the view model see it expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Changes changes_;

  double principal_ = 0;
  double timeInYears_ = 1;
  double rateAnnual_ = 0;
  double contribution_ = 0;
  CompoundingFrequency compoundingFrequency_ = CompoundingFrequency::annually;
  ContributionFrequency contributionFrequency_ = ContributionFrequency::monthly;
  std::string strResult_;
  std::string totalContribute_;
  std::int64_t totalContributePercent_ = 0;
  std::string totalInterest_;
  std::vector<ValueOverTime> futureValueOverTime_;
};

}  // namespace halvex
