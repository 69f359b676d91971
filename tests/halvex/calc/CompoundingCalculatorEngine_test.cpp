/*
 * Tests the compound interest engine through its asynchronous entry point and, for the rate,
 * through its solver directly. A Plan is turned into the engine's input, run() drives the
 * coroutine to its end, and calculate() unpacks the result. Without a positive goal the engine
 * computes the future value forwards; with one, the mode names the unknown to solve for: rate,
 * principal, contribution or time. The tests cover both directions, the yearly series for the
 * chart, and the limits of the contribution count. Several solutions are put back into the forward
 * formula as a cross-check.
 */
#include "halvex/calc/CompoundingCalculatorEngine.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "halvex/core/DomainError.h"

namespace halvex {
namespace {

using Mode = CompoundingCalculationMode;
using Compounding = CompoundingFrequency;
using Contribution = ContributionFrequency;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One calculation with defaults, so that a test names only what matters to it. An empty optional
// means the user gave no value, which is not the same as 0: a missing rate becomes 7 %, a rate of
// 0 stays 0.
struct Plan {
  Mode mode = Mode::FutureValueCalculationMode;
  std::optional<double> principal = std::nullopt;
  std::optional<double> timeInYears = std::nullopt;
  std::optional<double> rateAnnual = std::nullopt;
  std::optional<double> contribution = std::nullopt;
  Compounding compounding = Compounding::annually;
  Contribution contributions = Contribution::annually;
  // 0 means no goal, and the engine then computes forwards whatever the mode is.
  double futureValue = 0;
  bool series = false;

  std::shared_ptr<const CompoundingCalculatorInput> input() const {
    return std::make_shared<CompoundingCalculatorInput>(mode, principal, timeInYears, rateAnnual,
                                                        contribution, compounding, contributions,
                                                        futureValue, series);
  }
};

// An input that the engine does not know, for the test that it refuses such a thing.
class OtherInput : public HXCalculatorInput {};

// Runs the engine's awaitable on an event loop, as its callers do.
std::unique_ptr<HXCalculatorOutput> run(std::shared_ptr<const HXCalculatorInput> input) {
  // co_spawn only queues the coroutine; context.run() executes it and returns when no work is
  // left, so the local engine outlives it. An exception thrown inside is kept in the future and
  // thrown again by get(), which is how errors reach the tests. The returned pointer may be null.
  boost::asio::io_context context;
  CompoundingCalculatorEngine engine;
  auto future =
      boost::asio::co_spawn(context, engine.calculate(std::move(input)), boost::asio::use_future);
  context.run();
  return future.get();
}

CompoundingCalculatorOutput calculate(const Plan& plan) {
  auto output = run(plan.input());
  auto* compounding = dynamic_cast<CompoundingCalculatorOutput*>(output.get());
  // dynamic_cast gives null both for a null output and for one of another type, so either ends the
  // test with an error instead of a crash.
  if (compounding == nullptr) throw std::runtime_error("no compounding output");
  // Returned by value, since the object itself is destroyed together with `output`.
  return *compounding;
}

// Expects the call to throw the engine's one input error and compares all its parts. An exception
// of another type is not caught here and fails the test by itself.
void expectInvalidInput(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.domain(), "Halvex");
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.description(), "Invalid Input");
    EXPECT_STREQ(error.what(), "Invalid Input");
  }
}

TEST(CompoundingCalculatorEngineTest, ForwardFutureValues) {
  struct Row {
    const char* name;
    Plan plan;
    double futureValue;
    // 1e-9 where the expected value is exact, 1e-4 where it is written with four decimals.
    double tolerance;
    double rate;
    std::int64_t contributions;
  };
  // One case a line or two, laid out by hand.
  // clang-format off
  const Row rows[] = {
      {"principal only, annual contributions",
       {.principal = 1000, .timeInYears = 10, .rateAnnual = 5, .contributions = Contribution::annually},
       1628.894626777442, 1e-9, 0.05, 10},
      {"principal only, monthly contributions",
       {.principal = 1000, .timeInYears = 10, .rateAnnual = 5, .contributions = Contribution::monthly},
       1628.894626777442, 1e-9, 0.05, 120},
      {"monthly contributions, monthly compounding",
       {.principal = 1000, .timeInYears = 10, .rateAnnual = 5, .contribution = 100,
        .compounding = Compounding::monthly, .contributions = Contribution::monthly},
       17175.2374, 1e-4, 0.05, 120},
      {"monthly contributions credited once a year",
       {.principal = 1000, .timeInYears = 10, .rateAnnual = 5, .contribution = 100,
        .compounding = Compounding::annually, .contributions = Contribution::monthly},
       16722.3657, 1e-4, 0.05, 120},
      {"no rate given means 7 %",
       {.principal = 1000, .timeInYears = 10}, 1967.1514, 1e-4, 0.07, 10},
      {"fractional years truncate the count",
       {.principal = 1000, .timeInYears = 2.99, .rateAnnual = 5, .contributions = Contribution::monthly},
       1000 * std::pow(1.05, 2.99), 1e-9, 0.05, 35},
      {"a future value of 0 in another mode still computes forwards",
       {.mode = Mode::AnnualInterestRateCalculationMode, .principal = 1000, .timeInYears = 10, .rateAnnual = 5},
       1628.894626777442, 1e-9, 0.05, 10},
      {"a negative future value computes forwards",
       {.mode = Mode::TimeToReachGoalCalculationMode, .principal = 1000, .timeInYears = 10, .rateAnnual = 5,
        .futureValue = -5},
       1628.894626777442, 1e-9, 0.05, 10},
      {"a NaN future value computes forwards",
       {.mode = Mode::PrincipalAmountCalculationMode, .principal = 1000, .timeInYears = 10, .rateAnnual = 5,
        .futureValue = kNaN},
       1628.894626777442, 1e-9, 0.05, 10},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first row is 1000 * 1.05^10 = 1628.8946. When monthly payments are credited yearly, the
    // twelve payments of 100 act as one of 1200: 1200 * 12.57789 = 15093.47, and with the grown
    // principal 16722.37.
    const auto out = calculate(row.plan);
    EXPECT_NEAR(out.futureValue, row.futureValue, row.tolerance);
    // The rate goes in as a percentage and comes out as a fraction: 5 becomes 0.05.
    EXPECT_DOUBLE_EQ(out.rateAnnual, row.rate);
    // Years times payments a year, cut and not rounded: 2.99 * 12 = 35.88 gives 35. It is counted
    // even when no contribution was given.
    EXPECT_EQ(out.totalNumOfContribution, row.contributions);
    // Values that were not given are reported as 0.
    EXPECT_EQ(out.principal, row.plan.principal.value_or(0));
    EXPECT_EQ(out.regularContributionAmount, row.plan.contribution.value_or(0));
    EXPECT_EQ(out.timeInYears, row.plan.timeInYears.value_or(0));
    EXPECT_EQ(out.contributionFrequency, row.plan.contributions);
    // A forward result has a series even when none was asked for; it is just empty. Results solved
    // for a goal have no series at all.
    ASSERT_TRUE(out.valueOverTime.has_value());
    EXPECT_TRUE(out.valueOverTime->empty());
  }
}

TEST(CompoundingCalculatorEngineTest, ForwardWithAZeroRateIsNotANumberRatherThanAFailure) {
  const auto out =
      calculate({.principal = 1000, .timeInYears = 10, .rateAnnual = 0, .contribution = 100});
  // At rate 0 the growth is 1, so (g - 1) / i in the contribution part is 0 / 0. The NaN is passed
  // on as the result and no error is thrown.
  EXPECT_TRUE(std::isnan(out.futureValue));
  EXPECT_EQ(out.rateAnnual, 0);
}

TEST(CompoundingCalculatorEngineTest, SeriesHasOnePointPerWholeYearBeforeTheLast) {
  // The engine reads the clock itself, so its time can only be bracketed by one reading before the
  // call and one after it.
  const auto before = std::chrono::system_clock::now();
  const auto out = calculate({.principal = 1000,
                              .timeInYears = 3,
                              .rateAnnual = 5,
                              .contribution = 100,
                              .contributions = Contribution::annually,
                              .series = true});
  const auto after = std::chrono::system_clock::now();
  EXPECT_NEAR(out.futureValue, 1472.875, 1e-9);
  ASSERT_TRUE(out.valueOverTime.has_value());
  ASSERT_EQ(out.valueOverTime->size(), 3u);
  // 1000 at the start, then 1000 * 1.05 + 100 = 1150 and 1150 * 1.05 + 100 = 1307.5. One more year
  // would give 1472.875, which is the future value and is left out of the series.
  const double values[] = {1000, 1150, 1307.5};
  for (std::size_t y = 0; y < 3; ++y) {
    SCOPED_TRACE(y);
    const ValueOverTime& point = (*out.valueOverTime)[y];
    EXPECT_NEAR(point.value, values[y], 1e-9);
    EXPECT_NE(point.value, out.futureValue);
    // A year is 365 days of 86,400 seconds here, without leap days. The first point is dated one
    // such year from now, although its value is the starting one.
    const auto offset = std::chrono::seconds(31'536'000) * static_cast<int>(y + 1);
    // The lower bound is cut to whole milliseconds like the point's own date; otherwise a date
    // truncated within the same millisecond could seem too early.
    EXPECT_GE(point.date, std::chrono::floor<std::chrono::milliseconds>(before + offset));
    EXPECT_LE(point.date, after + offset);
  }
}

TEST(CompoundingCalculatorEngineTest, SeriesWithMonthlyCompoundingFollowsTheClosedForm) {
  const auto out = calculate({.principal = 1000,
                              .timeInYears = 4,
                              .rateAnnual = 6,
                              .contribution = 50,
                              .compounding = Compounding::monthly,
                              .contributions = Contribution::monthly,
                              .series = true});
  ASSERT_EQ(out.valueOverTime->size(), 4u);
  // 6 % a year over twelve months is 0.005 a month.
  const double i = 0.005;
  for (int y = 0; y < 4; ++y) {
    // With y = 0 both powers are 1, so the first point is the bare principal of 1000. The last, y
    // = 3, stands for 36 months.
    const double expected = 1000 * std::pow(1.005, 12 * y) + 50 * (std::pow(1 + i, 12 * y) - 1) / i;
    EXPECT_NEAR((*out.valueOverTime)[y].value, expected, 1e-6) << y;
  }
}

TEST(CompoundingCalculatorEngineTest, SeriesLengthEdges) {
  // The years are cut to a whole number, and fewer than two give no points: 1.9 gives none, 2 and
  // 2.5 give two. A huge period stops at the engine's maximum, which keeps the series from growing
  // without bound.
  struct Row {
    double years;
    bool asked;
    std::size_t points;
  };
  // One case a line or two, laid out by hand.
  // clang-format off
  const Row rows[] = {
      {1.9, true, 0}, {0, true, 0}, {-3, true, 0}, {2, true, 2}, {2.5, true, 2}, {30, false, 0},
      {1e9, true, static_cast<std::size_t>(CompoundingCalculatorEngine::kMaxValueOverTimePoints)},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.years);
    // The tiny rate keeps the values finite even over a billion years.
    const auto out = calculate(
        {.principal = 1, .timeInYears = row.years, .rateAnnual = 1e-9, .series = row.asked});
    ASSERT_TRUE(out.valueOverTime.has_value());
    EXPECT_EQ(out.valueOverTime->size(), row.points);
  }
}

TEST(CompoundingCalculatorEngineTest, CountsThatDoNotFitAWholeNumberAreInvalidInput) {
  // The contribution count must fit a signed 64-bit integer, which ends near 9.22e18. 9.3e18 years
  // is beyond that. 8e17 years would fit, but twelve payments a year make 9.6e18. The two goals
  // for which time is sought have no finite answer from the formula, so there is no count either.
  const Plan plans[] = {
      {.principal = 1000, .timeInYears = kInf, .rateAnnual = 5},
      {.principal = 1000, .timeInYears = kNaN, .rateAnnual = 5},
      {.principal = 1000, .timeInYears = 9.3e18, .rateAnnual = 5},
      {.principal = 1000,
       .timeInYears = 8e17,
       .rateAnnual = 5,
       .contributions = Contribution::monthly},
      {.principal = 1000, .timeInYears = -9.3e18, .rateAnnual = 5},
      {.mode = Mode::TimeToReachGoalCalculationMode,
       .principal = 0,
       .rateAnnual = 5,
       .contribution = 0,
       .futureValue = 2000},
      {.mode = Mode::TimeToReachGoalCalculationMode,
       .principal = 1000,
       .rateAnnual = 0,
       .contribution = 10,
       .futureValue = 2000},
      {.mode = Mode::PrincipalAmountCalculationMode,
       .timeInYears = kInf,
       .rateAnnual = 5,
       .futureValue = 10},
  };
  for (const Plan& plan : plans) {
    // The error is raised when run() collects the result, so the whole run has to happen inside
    // the checked call.
    expectInvalidInput([&] { run(plan.input()); });
  }
}

TEST(CompoundingCalculatorEngineTest, TheLargestCountsThatFitAreAccepted) {
  // 2^62 years fits; the series is not asked for, so only the count matters.
  const auto out =
      calculate({.principal = 1, .timeInYears = 4611686018427387904.0, .rateAnnual = 1e-12});
  // 2^62 is a power of two and so exact as a double, which allows an exact comparison.
  EXPECT_EQ(out.totalNumOfContribution, 4611686018427387904LL);
  const auto negative =
      calculate({.principal = 1, .timeInYears = -9223372036854775808.0, .rateAnnual = 5});
  // -2^63 is the smallest 64-bit integer and still counts as fitting. The range is not symmetric:
  // +2^63 would be one too many.
  EXPECT_EQ(negative.totalNumOfContribution, std::numeric_limits<std::int64_t>::min());
}

TEST(CompoundingCalculatorEngineTest, InputOfAnotherKindIsInvalidInput) {
  expectInvalidInput([] { run(std::make_shared<OtherInput>()); });
  // A null input is refused with the same error as an unknown type.
  expectInvalidInput([] { run(nullptr); });
}

TEST(CompoundingCalculatorEngineTest, FutureValueModeWithAGoalGivesNoOutput) {
  // The mode asks for the future value, yet a positive one is given, so there is nothing to solve
  // for. The answer is a null output without an error, which callers have to check for.
  EXPECT_EQ(
      run(Plan{.principal = 1000, .timeInYears = 10, .rateAnnual = 5, .futureValue = 1000}.input()),
      nullptr);
}

TEST(CompoundingCalculatorEngineTest, RateSolutionConvergesInTheExpectedSteps) {
  struct Row {
    double futureValue;
    double rate;
    int steps;
  };
  // With no contributions the answers are known: 2^(1/10) - 1 = 0.0717735 for doubling and
  // 0.5^(1/10) - 1 = -0.066967 for halving. The step counts are fixed too, so a changed starting
  // guess or stopping rule shows up even when the rate still agrees.
  for (const Row& row : {Row{2000, 0.0717735, 4}, Row{500, -0.066967, 5}}) {
    SCOPED_TRACE(row.futureValue);
    const auto solution =
        CompoundingCalculatorEngine::solveAnnualRate(1000, 0, 10, 1, 1, row.futureValue);
    EXPECT_TRUE(solution.converged);
    EXPECT_EQ(solution.steps, row.steps);
    EXPECT_NEAR(solution.rate, row.rate, 1e-6);

    // The 99 must have no influence, because the rate is the unknown here. The result has to equal
    // the direct solver call to the last bit.
    const auto out = calculate({.mode = Mode::AnnualInterestRateCalculationMode,
                                .principal = 1000,
                                .timeInYears = 10,
                                .rateAnnual = 99,
                                .futureValue = row.futureValue});
    EXPECT_EQ(out.rateAnnual, solution.rate);
    EXPECT_EQ(out.futureValue, row.futureValue);
    EXPECT_EQ(out.totalNumOfContribution, 10);
    EXPECT_FALSE(out.valueOverTime.has_value());
  }
}

TEST(CompoundingCalculatorEngineTest, RateSolutionWithAContributionReproducesTheGoal) {
  const auto out = calculate({.mode = Mode::AnnualInterestRateCalculationMode,
                              .principal = 1000,
                              .timeInYears = 20,
                              .contribution = 100,
                              .compounding = Compounding::monthly,
                              .contributions = Contribution::monthly,
                              .futureValue = 60000});
  const double x = out.rateAnnual;
  // Growth over 240 months at the rate found. Put back into the closed form, it must lead to the
  // goal again; the tolerance of 0.5 leaves room for the solver stopping close to the root.
  const double g = std::pow(1 + x / 12, 12 * 20);
  EXPECT_NEAR(1000 * g + 100 * (g - 1) / (x / 12), 60000, 0.5);
  EXPECT_EQ(out.totalNumOfContribution, 240);
}

TEST(CompoundingCalculatorEngineTest, RateSolutionThatDoesNotConvergeGivesZero) {
  // With neither principal nor contributions the future value is 0 at any rate, so 2000 is out of
  // reach. The solver gives up after 100 steps and returns 0, with the flag telling this apart
  // from a real rate of 0.
  const auto flat = CompoundingCalculatorEngine::solveAnnualRate(0, 0, 10, 1, 1, 2000);
  EXPECT_FALSE(flat.converged);
  EXPECT_EQ(flat.steps, 100);
  EXPECT_EQ(flat.rate, 0);

  const auto out = calculate({.mode = Mode::AnnualInterestRateCalculationMode,
                              .principal = 0,
                              .timeInYears = 10,
                              .contribution = 0,
                              .futureValue = 2000});
  EXPECT_EQ(out.rateAnnual, 0);
}

TEST(CompoundingCalculatorEngineTest, PrincipalSolutions) {
  // Ten yearly payments of 1000 alone grow to about 12578, far above the goal of 1000. The
  // principal needed would be negative, so it is raised to 0.
  const auto floored = calculate({.mode = Mode::PrincipalAmountCalculationMode,
                                  .timeInYears = 10,
                                  .rateAnnual = 5,
                                  .contribution = 1000,
                                  .futureValue = 1000});
  EXPECT_EQ(floored.principal, 0);
  // -0.0 compares equal to 0, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(floored.principal));
  EXPECT_FALSE(floored.valueOverTime.has_value());

  // The first forward case turned round: 1628.89 / 1.05^10 leads back to 1000.
  const auto exact = calculate({.mode = Mode::PrincipalAmountCalculationMode,
                                .timeInYears = 10,
                                .rateAnnual = 5,
                                .futureValue = 1628.894626777442});
  EXPECT_NEAR(exact.principal, 1000, 1e-9);
  EXPECT_EQ(exact.rateAnnual, 0.05);

  const auto zeroRate = calculate({.mode = Mode::PrincipalAmountCalculationMode,
                                   .timeInYears = 10,
                                   .rateAnnual = 0,
                                   .contribution = 10,
                                   .futureValue = 1000});
  EXPECT_EQ(zeroRate.principal, 0);
}

TEST(CompoundingCalculatorEngineTest, ContributionSolutionCarriesTheFactorQ) {
  const Plan plan{.mode = Mode::MonthlyContributionCalculationMode,
                  .principal = 1000,
                  .timeInYears = 10,
                  .rateAnnual = 5,
                  .compounding = Compounding::annually,
                  .contributions = Contribution::annually,
                  .futureValue = 5000};
  const auto out = calculate(plan);
  const double g = std::pow(1.05, 10);
  // g is 1.62889, so 3371.11 is still missing after the principal has grown. Divided by 1.05 *
  // 12.57789 = 13.20679, that makes a contribution of about 255.26.
  EXPECT_NEAR(out.regularContributionAmount, (5000 - 1000 * g) / (1.05 * (g - 1) / 0.05), 1e-9);

  // Fed back forwards, the contribution part falls short by exactly q = 1.05.
  const auto forward = calculate({.principal = 1000,
                                  .timeInYears = 10,
                                  .rateAnnual = 5,
                                  .contribution = out.regularContributionAmount});
  // Forwards, 255.26 a year grows to about 3210.58, and 3210.58 * 1.05 = 3371.11 is the missing
  // part again.
  EXPECT_NEAR((forward.futureValue - 1000 * g) * 1.05, 5000 - 1000 * g, 1e-6);

  // 10000 grows to 16288.95 by itself, well past 5000, so money would have to be taken out. Unlike
  // the principal, the contribution is not raised to 0.
  const auto negative = calculate({.mode = Mode::MonthlyContributionCalculationMode,
                                   .principal = 10000,
                                   .timeInYears = 10,
                                   .rateAnnual = 5,
                                   .futureValue = 5000});
  EXPECT_LT(negative.regularContributionAmount, 0);

  const auto zeroRate = calculate({.mode = Mode::MonthlyContributionCalculationMode,
                                   .principal = 1000,
                                   .timeInYears = 10,
                                   .rateAnnual = 0,
                                   .futureValue = 5000});
  EXPECT_TRUE(std::isnan(zeroRate.regularContributionAmount));
}

TEST(CompoundingCalculatorEngineTest, TimeSolutions) {
  const auto out = calculate({.mode = Mode::TimeToReachGoalCalculationMode,
                              .principal = 1000,
                              .rateAnnual = 5,
                              .futureValue = 2000});
  // ln 2 / ln 1.05 = 14.2067 years to double at 5 %.
  EXPECT_NEAR(out.timeInYears, 14.2067, 1e-4);
  EXPECT_EQ(out.totalNumOfContribution, 14);
  EXPECT_FALSE(out.valueOverTime.has_value());

  const auto monthly = calculate({.mode = Mode::TimeToReachGoalCalculationMode,
                                  .principal = 1000,
                                  .rateAnnual = 5,
                                  .contributions = Contribution::monthly,
                                  .futureValue = 2000});
  EXPECT_NEAR(monthly.timeInYears, 14.2067, 1e-4);
  // 14.2067 * 12 = 170.48, cut to 170. The count comes from the unrounded time; whole years would
  // give 14 * 12 = 168.
  EXPECT_EQ(monthly.totalNumOfContribution, 170);
}

}  // namespace
}  // namespace halvex
