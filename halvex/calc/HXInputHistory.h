#pragma once

#include <string>

#include "halvex/calc/MyAutomata.h"
#include "halvex/core/Uuid.h"

namespace halvex {

// One record of a calculation's tape: an operand, an operator, "=" or a
// result, by the automaton state it stands for. Plain value.
struct HXInputHistory {
  Uuid id = Uuid::random();
  MyAutomata::State inputState;
  std::string value;

  // The record's text is its value.
  const std::string& description() const { return value; }
};

}  // namespace halvex
