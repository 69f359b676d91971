#pragma once

#include <array>
#include <string>
#include <vector>

#include "halvex/calc/CalcBtn.h"
#include "halvex/calc/MyAutomata.h"
#include "halvex/core/Observers.h"

namespace halvex {

// What the keypad shows: the key in the clear position ("AC" or "C"), the
// key in the tip position, and the label of the operator key to highlight,
// plus the value and state the host last gave (kept, not drawn).
//
// Used on the UI thread only; observers are told after each assignment.
class MyKeyboardViewModel {
 public:
  enum class Field {
    currentHighlightedOperation,
    currentClearOption,
    currentTipOption,
    currentValue,
    currentState,
  };
  using Changes = Observers<Field>;

  MyKeyboardViewModel() = default;
  MyKeyboardViewModel(const MyKeyboardViewModel&) = delete;
  MyKeyboardViewModel& operator=(const MyKeyboardViewModel&) = delete;

  // Empty: no key is highlighted.
  const std::string& currentHighlightedOperation() const { return currentHighlightedOperation_; }
  void setCurrentHighlightedOperation(std::string value);
  CalcBtn currentClearOption() const { return currentClearOption_; }
  void setCurrentClearOption(CalcBtn value);
  CalcBtn currentTipOption() const { return currentTipOption_; }
  void setCurrentTipOption(CalcBtn value);
  const std::string& currentValue() const { return currentValue_; }
  void setCurrentValue(std::string value);
  MyAutomata::State currentState() const { return currentState_; }
  void setCurrentState(MyAutomata::State value);

  // The five rows of four keys, top to bottom, left to right, as they stand now.
  std::vector<std::array<CalcBtn, 4>> keyRows() const;

  [[nodiscard]] Changes::Subscription observe(Changes::Callback callback) {
    return changes_.subscribe(std::move(callback));
  }

 private:
  Changes changes_;
  std::string currentHighlightedOperation_;
  CalcBtn currentClearOption_ = CalcBtn::allclear;
  CalcBtn currentTipOption_ = CalcBtn::percent;
  std::string currentValue_ = "0";
  MyAutomata::State currentState_ = MyAutomata::State::LT;
};

}  // namespace halvex
