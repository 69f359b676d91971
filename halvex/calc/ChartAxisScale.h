#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace halvex {

// Where a chart's axes put their ticks and what the ticks read, decided from
// the data alone so that the same series always gets the same axes.
//
// Pure functions; thread-safe (label texts read ICU's default locale).
class ChartAxisScale {
 public:
  ChartAxisScale() = delete;

  // A value axis: from `low` to `high` in `step`s, each a 1, 2 or 5 times a
  // power of ten, the range covering the data and starting and ending on a
  // step. A flat series (one that changes by less than a billionth) gets a
  // range from 0 to its value (0 to 1 for 0); non-finite bounds give 0 to 1.
  struct Values {
    double low = 0;
    double high = 1;
    double step = 0.2;

    // low, low + step, ..., high.
    std::vector<double> ticks() const;
  };
  static Values niceValues(double low, double high, int intervals = 5);

  // The tick labels of `values`, all in one compact form chosen by the
  // largest magnitude: grouped whole numbers ("1,500") below a million,
  // short compact forms ("1.5M", "2.3B") below a quadrillion, scientific
  // ("1.2E33") beyond; as many digits as tell the ticks apart.
  static std::vector<std::string> valueLabels(const Values& values);

  // A time axis labelled with whole years: the first days of the years
  // between `first` and `last`, every `step`th year (a 1, 2 or 5 times a
  // power of ten, years a multiple of it), with the smallest step that
  // keeps at most `maxLabels` labels (at least one label is given).
  using Time = std::chrono::sys_time<std::chrono::milliseconds>;
  struct YearTick {
    int year = 0;
    Time at;
  };
  static std::vector<YearTick> yearTicks(Time first, Time last, int maxLabels);
};

}  // namespace halvex
