/*
 * Checks that the compound interest view model turns a plan into formatted texts, a percentage and
 * a series of values, or into an error line on the console. calculate() posts a task to the main
 * executor; running that task reads the plan and starts the engine on a one-thread pool, and the
 * answer returns as a second main task that publishes the result. A test therefore sets the
 * inputs, calls calculate(), then finishCalculation(), and reads the getters after that. A failed
 * calculation leaves the earlier result in place.
 */
#include "halvex/calc/CompoundingCalculatorViewModel.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "halvex/core/ManualExecutor.h"
#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

using Field = CompoundingCalculatorViewModel::Field;

// Another engine's output, which the view model must refuse.
class ForeignOutput : public HXCalculatorOutput {};

// Answers with a type the view model does not know, to reach its check on the output's type.
class ForeignEngine : public HXCalculatorEngine {
 public:
  boost::asio::awaitable<std::unique_ptr<HXCalculatorOutput>> calculate(
      std::shared_ptr<const HXCalculatorInput>) override {
    co_return std::make_unique<ForeignOutput>();
  }
};

class CompoundingCalculatorViewModelTest : public ::testing::Test {
 protected:
  // Runs main-thread work until the engine's answer has been applied (or
  // refused): the calculation posts twice to the main executor.
  void finishCalculation() {
    // Only the task itself: the engine may post its answer at any moment.
    ASSERT_TRUE(main.runOne()) << "calculate() posts a task";
    // The deadline turns a lost answer into a failed assertion below instead of a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (main.pending() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(main.runAll(), 1u);
  }

  // 1000 at 5 % for 10 years grows to 1000 * 1.05^10 = 1628.89, shown as 1,629.
  void enterWorkedCase() {
    vm.setPrincipal(1000);
    vm.setRateAnnual(5);
    vm.setTimeInYears(10);
    vm.setCompoundingFrequency(CompoundingFrequency::annually);
  }

  testing::ScopedLocale locale{"en_US"};
  ManualExecutor main;
  boost::asio::thread_pool engineThread{1};
  std::ostringstream console;
  // Declared last, so it is destroyed before the executor, pool and stream it was built with.
  CompoundingCalculatorViewModel vm{main, engineThread.get_executor(), console};
};

TEST_F(CompoundingCalculatorViewModelTest, StartsEmptyAndIgnoresAPlanWithoutPositivePeriodAndRate) {
  EXPECT_EQ(vm.principal(), 0);
  EXPECT_EQ(vm.timeInYears(), 1);
  EXPECT_EQ(vm.rateAnnual(), 0);
  EXPECT_EQ(vm.contribution(), 0);
  EXPECT_EQ(vm.compoundingFrequency(), CompoundingFrequency::annually);
  EXPECT_EQ(vm.contributionFrequency(), ContributionFrequency::monthly);
  // NaN is in the list because an ordered comparison with it is false: a guard written as time <=
  // 0 would let it pass.
  for (auto [time, rate] : std::vector<std::pair<double, double>>{
           {1, 0}, {0, 5}, {-1, 5}, {1, -2}, {std::nan(""), 5}, {1, std::nan("")}}) {
    vm.setTimeInYears(time);
    vm.setRateAnnual(rate);
    vm.calculate();
    EXPECT_EQ(main.pending(), 0u) << time << " years at " << rate << " %";
  }
  EXPECT_EQ(vm.strResult(), "");
  EXPECT_TRUE(vm.futureValueOverTime().empty());
}

TEST_F(CompoundingCalculatorViewModelTest, PublishesTheWorkedCaseInOrder) {
  enterWorkedCase();
  std::vector<Field> changes;
  // Observing starts after the inputs are set, so the list holds the changes made by the result
  // alone.
  auto subscription = vm.observe([&](Field field) { changes.push_back(field); });
  vm.calculate();
  finishCalculation();
  EXPECT_EQ(vm.strResult(), "1,629");
  EXPECT_EQ(vm.totalContribute(), "1,000");
  EXPECT_EQ(vm.totalInterest(), "629");
  // 1000 / 1628.89 is 61.4 %, given as a whole number.
  EXPECT_EQ(vm.totalContributePercent(), 61);
  ASSERT_EQ(vm.futureValueOverTime().size(), 10u);
  EXPECT_EQ(vm.futureValueOverTime().front().value, 1000);
  EXPECT_EQ(changes,
            (std::vector<Field>{Field::strResult, Field::totalContribute, Field::totalInterest,
                                Field::totalContributePercent, Field::futureValueOverTime}));
}

TEST_F(CompoundingCalculatorViewModelTest, ReadsThePlanWhenTheTaskRunsAndCountsContributions) {
  enterWorkedCase();
  vm.calculate();
  // Edits made before the main thread gets to the task still count.
  vm.setPrincipal(0);
  vm.setContribution(100);
  vm.setContributionFrequency(ContributionFrequency::annually);
  finishCalculation();
  // Ten payments of 100, each credited at the end of its year.
  EXPECT_EQ(vm.strResult(), "1,258");
  EXPECT_EQ(vm.totalContribute(), "1,000");
  // 100 * (1.05^10 - 1) / 0.05 = 1257.79, less the 1000 paid in, leaves 257.79.
  EXPECT_EQ(vm.totalInterest(), "258");
  EXPECT_EQ(vm.totalContributePercent(), 79);
}

TEST_F(CompoundingCalculatorViewModelTest, AFailureKeepsTheEarlierResultAndSaysWhy) {
  enterWorkedCase();
  vm.calculate();
  finishCalculation();
  // Too many contributions to count in 64 bits: the engine refuses.
  vm.setTimeInYears(1e300);
  vm.calculate();
  finishCalculation();
  // An exact match, so the successful first calculation must have written nothing.
  EXPECT_EQ(console.str(), "Error: Invalid Input\n");
  EXPECT_EQ(vm.strResult(), "1,629");
  EXPECT_EQ(vm.futureValueOverTime().size(), 10u);
}

TEST_F(CompoundingCalculatorViewModelTest, AnOverflowingPlanShowsNoNumberAndSaysWhy) {
  enterWorkedCase();
  vm.calculate();
  finishCalculation();
  struct Plan {
    double principal, rate, contribution;
  };
  // A rate so high that the growth overflows (NaN), and amounts that reach
  // infinity with or without contributions.
  for (const Plan plan : {Plan{1000, 1e40, 0}, Plan{1e307, 100, 0}, Plan{1e300, 5, 1e307}}) {
    // Ten yearly doublings take 1e307 to about 1e310, past the largest double of about 1.8e308;
    // 120 monthly payments of 1e307 pass it as well.
    vm.setPrincipal(plan.principal);
    vm.setRateAnnual(plan.rate);
    vm.setContribution(plan.contribution);
    // Emptied for each plan, so that one message cannot stand in for the next.
    console.str("");
    vm.calculate();
    finishCalculation();
    EXPECT_EQ(console.str(), "Error: The result is too large to show\n")
        << plan.principal << " " << plan.rate;
    EXPECT_EQ(vm.strResult(), "1,629");
    EXPECT_EQ(vm.totalInterest(), "629");
  }
}

TEST_F(CompoundingCalculatorViewModelTest, RefusesAnOutputOfAnotherType) {
  CompoundingCalculatorViewModel foreign(main, engineThread.get_executor(),
                                         std::make_shared<ForeignEngine>(), console);
  // The default period of 1 year is already positive, so a rate is enough for calculate() to post.
  foreign.setRateAnnual(5);
  foreign.calculate();
  finishCalculation();
  EXPECT_EQ(console.str(), "Error: Output is not of type CompoundingCalculatorOutput\n");
  EXPECT_EQ(foreign.strResult(), "");
}

TEST_F(CompoundingCalculatorViewModelTest, NothingPaidInGivesZeroPercentAndAShortPeriodNoSeries) {
  vm.setRateAnnual(5);
  vm.setTimeInYears(1.5);
  vm.calculate();
  finishCalculation();
  // 0 / 0: no share to speak of, and no crash converting it.
  EXPECT_EQ(vm.strResult(), "0");
  EXPECT_EQ(vm.totalContributePercent(), 0);
  EXPECT_TRUE(vm.futureValueOverTime().empty());
}

TEST_F(CompoundingCalculatorViewModelTest, AResultArrivingAfterTheViewModelIsGoneIsDropped) {
  auto doomed = std::make_unique<CompoundingCalculatorViewModel>(main, engineThread.get_executor());
  doomed->setRateAnnual(5);
  doomed->calculate();
  ASSERT_TRUE(main.runOne());
  doomed.reset();
  // Joining waits until the engine has posted its answer, so the count below needs no polling.
  engineThread.join();
  EXPECT_EQ(main.runAll(), 1u);
}

TEST_F(CompoundingCalculatorViewModelTest, GermanAmountsUseGermanGrouping) {
  // Set after the fixture built vm under en_US, so the separators must come from the locale in
  // force when the result is formatted.
  testing::ScopedLocale german("de_DE");
  enterWorkedCase();
  vm.setPrincipal(100000);
  vm.calculate();
  finishCalculation();
  EXPECT_EQ(vm.strResult(), "162.889");
  EXPECT_EQ(vm.totalContribute(), "100.000");
}

}  // namespace
}  // namespace halvex
