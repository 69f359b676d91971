#pragma once

#include <optional>
#include <string>

#include "halvex/calc/CalcBtn.h"
#include "halvex/calc/HXAutomataDelegate.h"
#include "halvex/calc/HXAutomataState.h"
#include "halvex/calc/HXInputKey.h"

namespace halvex {

// A calculator's state machine: turns key presses into a state and operand,
// result and operator texts, and tells its delegate after every step.
// Implementations are not thread-safe: one thread at a time uses a machine.
class HXAutomata {
 public:
  virtual ~HXAutomata() = default;

  // The delegate is not owned: it must outlive the machine, or be replaced
  // before it goes away.
  virtual HXAutomataDelegate& delegate() const = 0;
  virtual void setDelegate(HXAutomataDelegate& delegate) = 0;

  virtual void reset() = 0;
  // Performs one step, tells the delegate, and returns the new state. The
  // returned reference stays valid at least as long as the machine and is not
  // updated by later steps.
  virtual const HXAutomataState& onInput(const HXInputKey& input) = 0;
  virtual const HXAutomataState& currentState() const = 0;
  virtual std::string getLTerm() const = 0;
  virtual std::string getRTerm() const = 0;
  // The pending binary operator, none when there is none.
  virtual std::optional<HXInputKey> getCurrentOperation() const = 0;
  virtual std::string getResult() const = 0;
  virtual CalcBtn getTipOption() const = 0;
};

}  // namespace halvex
