#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/calc/CalcBtn.h"
#include "halvex/calc/HXAutomata.h"
#include "halvex/calc/HXAutomataDelegate.h"
#include "halvex/calc/HXAutomataState.h"
#include "halvex/calc/HXInputKey.h"

namespace halvex {

// The four-function calculator's state machine. Operands and result live as
// display text: a left operand, a right operand and a result, at least "0"
// each. Arithmetic reads the texts as numbers (unreadable text and "Error"
// read as 0), computes, and writes the result back as text in the current
// locale without grouping and with at most 8 fraction digits; division by
// zero gives the result "Error". Nothing throws.
//
// Not thread-safe: one thread at a time. The delegate is not owned (see
// HXAutomata) and is called synchronously inside onInput().
class MyAutomata : public HXAutomata {
 public:
  class State final : public HXAutomataState {
   public:
    enum Case {
      LT,      // the left operand is being entered
      OP,      // an operator was chosen after the left operand
      OP2,     // an operator is pending, the right operand was cleared with "C"
      RT,      // the right operand is being entered
      RESULT,  // "=" produced a result
    };

    constexpr State(Case value = LT) : value_(value) {}  // NOLINT: implicit by design

    // An object for `value` that lives as long as the program.
    static const State& of(Case value);

    constexpr Case value() const { return value_; }
    // "LT", "OP", "OP2", "RT" or "RESULT".
    std::string stringValue() const override;

    friend constexpr bool operator==(const State& a, const State& b) {
      return a.value_ == b.value_;
    }

   private:
    Case value_;
  };

  explicit MyAutomata(HXAutomataDelegate& delegate);

  HXAutomataDelegate& delegate() const override { return *delegate_; }
  void setDelegate(HXAutomataDelegate& delegate) override { delegate_ = &delegate; }

  // The three texts become "0" and the state LT; the pending operator stays.
  void reset() override;
  const HXAutomataState& onInput(const HXInputKey& input) override;
  const HXAutomataState& currentState() const override { return State::of(curState_.value()); }
  std::string getLTerm() const override { return lTerm_; }
  std::string getRTerm() const override { return rTerm_; }
  std::optional<HXInputKey> getCurrentOperation() const override { return curOp_; }
  std::string getResult() const override { return result_; }
  // Always the percent key.
  CalcBtn getTipOption() const override { return curTipOption_; }

  // The state as its concrete type.
  State state() const { return curState_; }
  // The label of the last key seen in state OP (and of operators in OP2).
  const std::string& curOperation() const { return curOperation_; }

  // The number a text stands for: the C-locale reading, else the reading with
  // the current locale's decimal separator, so that results this machine
  // wrote in a decimal-comma locale read back with their value. None when
  // neither reads the whole text.
  static std::optional<double> parseNumber(std::string_view text);
  // "%" divides by 100, "±" negates (0 stays positive 0), anything else
  // gives 0; formatted as described above.
  static std::string calculateUnary(std::string_view op, double value);
  // "+", "-", "x", "÷" (left by right; "Error" for a right of 0); anything
  // else gives "0"; formatted as described above.
  static std::string calculateBinary(std::string_view op, double left, double right);

 private:
  void stepInLT(const HXInputKey& input);
  void stepInOP(const HXInputKey& input);
  void stepInOP2(const HXInputKey& input);
  void stepInRT(const HXInputKey& input);
  void stepInRESULT(const HXInputKey& input);
  void clearTexts();
  std::string evaluate() const;

  HXAutomataDelegate* delegate_;
  std::string lTerm_ = "0";
  std::string rTerm_ = "0";
  std::string result_ = "0";
  State curState_ = State::LT;
  std::string curOperation_;
  std::optional<HXInputKey> curOp_;
  CalcBtn curTipOption_ = CalcBtn::percent;
};

}  // namespace halvex

template <>
struct std::hash<halvex::MyAutomata::State> {
  std::size_t operator()(const halvex::MyAutomata::State& state) const noexcept {
    return std::hash<int>{}(static_cast<int>(state.value()));
  }
};
