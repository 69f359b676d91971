#pragma once

namespace halvex {

// How often the regular contribution is paid.
enum class ContributionFrequency { annually, monthly };

}  // namespace halvex
