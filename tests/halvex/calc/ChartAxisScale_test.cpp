/*
 * Pins down how a chart gets its axes. For values, a low and a high become a rounded range with a
 * step, from which the ticks and then the labels are made, the labels in the current locale. For
 * time, two dates and a label limit become the years to mark. The tests are tables of input and
 * expected result, with the awkward data among them: flat series, NaN, infinity and spans of
 * thousands of years.
 */
#include "halvex/calc/ChartAxisScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

using Strings = std::vector<std::string>;

TEST(ChartAxisScaleTest, NiceValueRanges) {
  struct Row {
    double low, high;
    ChartAxisScale::Values expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The ends move outwards to multiples of the step: 1000 to 1628.89 with step 200 keeps 1000 and
  // goes up to 1800. Input that is not finite gets the same 0 to 1 axis as all zeros.
  const Row rows[] = {
      {1000, 1628.89, {1000, 1800, 200}},
      {0, 97, {0, 100, 20}},
      {-35, 120, {-50, 150, 50}},
      {0.1, 0.37, {0.1, 0.4, 0.1}},
      // a flat series reaches down (or up) to zero; all zeros get 0 to 1
      {0, 0, {0, 1, 0.2}},
      {1000, 1000, {0, 1000, 200}},
      {1000, 1000.0000001, {0, 1000, 200}},
      {-50, -50, {-50, 0, 10}},
      {1e33, 1e33, {0, 1e33, 2e32}},
      {std::nan(""), 5, {0, 1, 0.2}},
      {0, inf, {0, 1, 0.2}},
  };
  for (const Row& row : rows) {
    const auto values = ChartAxisScale::niceValues(row.low, row.high);
    // Steps such as 0.1 have no exact binary form, so these allow for rounding. The repeated call
    // further down must match to the last bit.
    EXPECT_DOUBLE_EQ(values.low, row.expected.low) << row.low << ".." << row.high;
    EXPECT_DOUBLE_EQ(values.high, row.expected.high) << row.low << ".." << row.high;
    EXPECT_DOUBLE_EQ(values.step, row.expected.step) << row.low << ".." << row.high;
    // The same data always gets the same axis.
    const auto again = ChartAxisScale::niceValues(row.low, row.high);
    EXPECT_EQ(again.low, values.low);
    EXPECT_EQ(again.high, values.high);
  }
  // Both ends of the range are ticks.
  EXPECT_EQ(ChartAxisScale::niceValues(1000, 1628.89).ticks(),
            (std::vector<double>{1000, 1200, 1400, 1600, 1800}));
}

TEST(ChartAxisScaleTest, LabelsStayShortForAnyMagnitude) {
  testing::ScopedLocale locale("en_US");
  struct Row {
    double low, high;
    Strings labels;
  };
  // Large values are shortened with K, M or B, and beyond those with an exponent. Within one axis
  // the unit may differ: 500K is followed by 1M.
  const Row rows[] = {
      {1000, 1628.89, {"1,000", "1,200", "1,400", "1,600", "1,800"}},
      {0, 0, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
      {0, 2.5e6, {"0", "500K", "1M", "1.5M", "2M", "2.5M"}},
      {1e9, 1.3e9, {"1B", "1.1B", "1.2B", "1.3B"}},
      {0, 1e33, {"0", "2E32", "4E32", "6E32", "8E32", "1E33"}},
      {1.2e230, 1.6e230, {"1.2E230", "1.3E230", "1.4E230", "1.5E230", "1.6E230"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ChartAxisScale::valueLabels(ChartAxisScale::niceValues(row.low, row.high)),
              row.labels)
        << row.low << ".." << row.high;
  }
}

TEST(ChartAxisScaleTest, LabelsFollowTheLocale) {
  testing::ScopedLocale locale("de_DE");
  EXPECT_EQ(ChartAxisScale::valueLabels(ChartAxisScale::niceValues(1000, 1628.89)),
            (Strings{"1.000", "1.200", "1.400", "1.600", "1.800"}));
  EXPECT_EQ(ChartAxisScale::valueLabels(ChartAxisScale::niceValues(0, 0)),
            (Strings{"0", "0,2", "0,4", "0,6", "0,8", "1"}));
}

TEST(ChartAxisScaleTest, YearTicksAreWholeEvenlySpacedYearsThatFit) {
  using namespace std::chrono;
  // Midnight UTC at the start of the given day, in milliseconds.
  const auto at = [](int y, unsigned m, unsigned d) {
    return time_point_cast<milliseconds>(sys_days(year(y) / month(m) / day(d)));
  };
  struct Row {
    ChartAxisScale::Time first, last;
    int maxLabels;
    std::vector<int> years;
  };
  // Ticks fall on multiples of the year step. From the end of 2027 to the end of 2036 nine years
  // begin: a limit of 5 leads to every second year, and a limit of 3 to every fifth, leaving 2030
  // and 2035.
  const Row rows[] = {
      {at(2027, 12, 18),
       at(2036, 12, 18),
       20,
       {2028, 2029, 2030, 2031, 2032, 2033, 2034, 2035, 2036}},
      {at(2027, 12, 18), at(2036, 12, 18), 5, {2028, 2030, 2032, 2034, 2036}},
      {at(2027, 12, 18), at(2036, 12, 18), 3, {2030, 2035}},
      {at(2027, 1, 1), at(2127, 1, 1), 6, {2040, 2060, 2080, 2100, 2120}},
      {at(2027, 12, 18), at(12026, 12, 18), 6, {4000, 6000, 8000, 10000, 12000}},
      // no first day of a year inside: the first date's year, where it starts
      {at(2027, 3, 1), at(2027, 11, 1), 5, {2027}},
      // room for none still gives one label
      {at(2027, 12, 18), at(2036, 12, 18), 0, {2030}},
  };
  for (const Row& row : rows) {
    const auto ticks = ChartAxisScale::yearTicks(row.first, row.last, row.maxLabels);
    std::vector<int> years;
    for (const auto& tick : ticks) {
      years.push_back(tick.year);
      // Ticks must not leave the data's span. This matters for the lone 2027 label, whose 1
      // January lies before the first date.
      EXPECT_GE(tick.at, row.first);
      EXPECT_LE(tick.at, row.last);
    }
    EXPECT_EQ(years, row.years) << row.maxLabels;
    // A limit of 0 is treated as 1, so the axis is not left without a label.
    EXPECT_LE(static_cast<int>(years.size()), std::max(1, row.maxLabels));
  }
}

}  // namespace
}  // namespace halvex
