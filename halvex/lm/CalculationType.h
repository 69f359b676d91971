#pragma once

#include <array>
#include <string_view>

#include "halvex/lm/Generable.h"

namespace halvex {

// Which calculator a request in words is meant for. A case's generated form is its name.
enum class CalculationType { Tip, Compounding, Mortgage };

}  // namespace halvex

template <>
struct halvex::lm::ChoiceNames<halvex::CalculationType> {
  static constexpr std::string_view typeName = "CalculationType";
  static constexpr std::array<std::string_view, 3> cases = {"Tip", "Compounding", "Mortgage"};
};
