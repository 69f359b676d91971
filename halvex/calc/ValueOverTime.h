#pragma once

#include <chrono>

namespace halvex {

// One point of a savings plan's value series. Millisecond precision keeps far
// future dates representable.
struct ValueOverTime {
  std::chrono::sys_time<std::chrono::milliseconds> date;
  double value = 0;  // in the principal's currency units

  friend bool operator==(const ValueOverTime&, const ValueOverTime&) = default;
};

}  // namespace halvex
