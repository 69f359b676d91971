#pragma once

namespace halvex {

// How often interest is credited.
enum class CompoundingFrequency { annually, monthly };

}  // namespace halvex
