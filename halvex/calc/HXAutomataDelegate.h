#pragma once

#include "halvex/calc/HXInputKey.h"

namespace halvex {

class HXAutomata;

// Told by an automaton after each step it performs.
class HXAutomataDelegate {
 public:
  virtual ~HXAutomataDelegate() = default;
  // Called synchronously inside the automaton's onInput(), after its state and
  // texts have changed, with the key that was just processed. `automata` is
  // valid for the duration of the call. Must not throw.
  virtual void onUpdate(HXAutomata& automata, const HXInputKey& inputKey) = 0;
};

}  // namespace halvex
