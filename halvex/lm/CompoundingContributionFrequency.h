#pragma once

#include <array>
#include <string_view>

#include "halvex/lm/Generable.h"

namespace halvex {

// How often a contribution is paid, as the model names it (monthly first). A case's generated form
// is its name.
enum class CompoundingContributionFrequency { monthly, annually };

}  // namespace halvex

template <>
struct halvex::lm::ChoiceNames<halvex::CompoundingContributionFrequency> {
  static constexpr std::string_view typeName = "CompoundingContributionFrequency";
  static constexpr std::array<std::string_view, 2> cases = {"monthly", "annually"};
};
