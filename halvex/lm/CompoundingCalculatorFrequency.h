#pragma once

#include <array>
#include <string_view>

#include "halvex/lm/Generable.h"

namespace halvex {

// How often interest is credited, as the model names it (annually first). A case's generated form
// is its name.
enum class CompoundingCalculatorFrequency { annually, monthly };

}  // namespace halvex

template <>
struct halvex::lm::ChoiceNames<halvex::CompoundingCalculatorFrequency> {
  static constexpr std::string_view typeName = "CompoundingCalculatorFrequency";
  static constexpr std::array<std::string_view, 2> cases = {"annually", "monthly"};
};
