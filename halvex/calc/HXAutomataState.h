#pragma once

#include <string>

namespace halvex {

// The state of a calculator automaton, as hosts and keyboards see it. An
// implementation's concrete state type derives from this; consumers that
// understand one automaton recognise its states with dynamic_cast.
class HXAutomataState {
 public:
  virtual ~HXAutomataState() = default;
  // The state's name, e.g. "LT".
  virtual std::string stringValue() const = 0;

 protected:
  HXAutomataState() = default;
  HXAutomataState(const HXAutomataState&) = default;
  HXAutomataState& operator=(const HXAutomataState&) = default;
};

}  // namespace halvex
