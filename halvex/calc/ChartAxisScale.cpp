#include "halvex/calc/ChartAxisScale.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>

namespace halvex {

namespace {

// The smallest 1, 2 or 5 times a power of ten that is at least `value` (> 0).
double niceStepAtLeast(double value) {
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= value * (1 - 1e-9)) return factor * power;
  }
  return 10 * power;
}

std::string formatted(const icu::number::LocalizedNumberFormatter& formatter, double value) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
  std::string out;
  if (U_SUCCESS(status)) text.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<double> ChartAxisScale::Values::ticks() const {
  std::vector<double> out;
  if (!(step > 0)) return {low};
  const auto count = static_cast<long>(std::llround((high - low) / step));
  out.reserve(static_cast<std::size_t>(count) + 1);
  // Multiplied rather than added up, so that rounding does not creep in.
  for (long i = 0; i <= count; ++i) out.push_back(low + static_cast<double>(i) * step);
  return out;
}

ChartAxisScale::Values ChartAxisScale::niceValues(double low, double high, int intervals) {
  if (!std::isfinite(low) || !std::isfinite(high)) return {};
  if (low > high) std::swap(low, high);
  // A change below a billionth of the amount is rounding, not a trend.
  if (high - low <= std::max(std::fabs(low), std::fabs(high)) * 1e-9) {
    if (high == 0 && low == 0) return {};
    low = high;
    // A flat line sits on (or hangs from) a range that reaches zero.
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
  }
  const double step = niceStepAtLeast((high - low) / std::max(1, intervals));
  // Data a rounding error past a step still ends on that step.
  constexpr double kSlack = 1e-6;
  Values values{std::floor(low / step + kSlack) * step, std::ceil(high / step - kSlack) * step,
                step};
  // A range so wide that the steps vanish in rounding still has its ends.
  if (!std::isfinite(values.low) || !std::isfinite(values.high)) return {low, high, high - low};
  return values;
}

std::vector<std::string> ChartAxisScale::valueLabels(const Values& values) {
  namespace number = icu::number;
  const std::vector<double> ticks = values.ticks();
  const double largest = std::max(std::fabs(values.low), std::fabs(values.high));
  // The digits down to the step's, so that neighbouring ticks read apart.
  const int stepExponent =
      values.step > 0 ? static_cast<int>(std::floor(std::log10(values.step))) : 0;
  const int largestExponent = largest > 0 ? static_cast<int>(std::floor(std::log10(largest))) : 0;
  const int significant = std::clamp(largestExponent - stepExponent + 1, 2, 15);

  auto formatter = number::NumberFormatter::withLocale(icu::Locale::getDefault())
                       .roundingMode(UNUM_ROUND_HALFEVEN);
  number::LocalizedNumberFormatter chosen;
  if (largest < 1e6) {
    chosen = formatter.grouping(UNUM_GROUPING_AUTO)
                 .precision(number::Precision::maxFraction(std::clamp(-stepExponent, 0, 8)));
  } else if (largest < 1e15) {
    chosen = formatter.notation(number::Notation::compactShort())
                 .precision(number::Precision::maxSignificantDigits(significant));
  } else {
    chosen = formatter.notation(number::Notation::scientific())
                 .precision(number::Precision::maxSignificantDigits(significant));
  }
  std::vector<std::string> labels;
  labels.reserve(ticks.size());
  for (const double tick : ticks) {
    // A tick meant to be 0 may come out as a tiny remainder of the steps, and
    // reads "0" in every form.
    labels.push_back(std::fabs(tick) < values.step * 1e-9 ? "0" : formatted(chosen, tick));
  }
  return labels;
}

std::vector<ChartAxisScale::YearTick> ChartAxisScale::yearTicks(Time first, Time last,
                                                                int maxLabels) {
  using namespace std::chrono;
  if (last < first) std::swap(first, last);
  const int firstYear = static_cast<int>(year_month_day(floor<days>(first)).year());
  const int lastYear = static_cast<int>(year_month_day(floor<days>(last)).year());
  auto startOf = [](int year) {
    return time_point_cast<milliseconds>(sys_days(std::chrono::year(year) / January / 1));
  };
  // Years whose first day lies within the axis.
  const int from = startOf(firstYear) >= first ? firstYear : firstYear + 1;
  const int to = lastYear;
  std::vector<YearTick> ticks;
  if (from > to) {
    ticks.push_back({firstYear, first});
    return ticks;
  }
  const int span = to - from;
  int step = 1;
  while ((to / step - (from + step - 1) / step + 1) > std::max(1, maxLabels) && step < span + 1) {
    step = static_cast<int>(niceStepAtLeast(step + 1.0));
  }
  for (int year = (from + step - 1) / step * step; year <= to; year += step) {
    ticks.push_back({year, startOf(year)});
  }
  if (ticks.empty()) ticks.push_back({from, startOf(from)});
  return ticks;
}

}  // namespace halvex
