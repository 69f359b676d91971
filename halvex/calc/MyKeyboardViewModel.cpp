/*
 * Holds what the keyboard shows and announces each change by field. The setters store first and
 * notify second, so the new value is in place when observers are told; they notify even when the
 * value is unchanged.
 */
#include "halvex/calc/MyKeyboardViewModel.h"

namespace halvex {

void MyKeyboardViewModel::setCurrentHighlightedOperation(std::string value) {
  currentHighlightedOperation_ = std::move(value);
  changes_.notify(Field::currentHighlightedOperation);
}

void MyKeyboardViewModel::setCurrentClearOption(CalcBtn value) {
  currentClearOption_ = value;
  changes_.notify(Field::currentClearOption);
}

void MyKeyboardViewModel::setCurrentTipOption(CalcBtn value) {
  currentTipOption_ = value;
  changes_.notify(Field::currentTipOption);
}

void MyKeyboardViewModel::setCurrentValue(std::string value) {
  currentValue_ = std::move(value);
  changes_.notify(Field::currentValue);
}

void MyKeyboardViewModel::setCurrentState(MyAutomata::State value) {
  currentState_ = value;
  changes_.notify(Field::currentState);
}

// Top row first, each from left to right. The clear and tip keys are copied from the current
// fields, so rows fetched earlier do not follow a later change.
std::vector<std::array<CalcBtn, 4>> MyKeyboardViewModel::keyRows() const {
  return {
      {currentClearOption_, CalcBtn::negative, currentTipOption_, CalcBtn::divide},
      {CalcBtn::seven, CalcBtn::eight, CalcBtn::nine, CalcBtn::multiply},
      {CalcBtn::four, CalcBtn::five, CalcBtn::six, CalcBtn::minus},
      {CalcBtn::one, CalcBtn::two, CalcBtn::three, CalcBtn::add},
      {CalcBtn::zero, CalcBtn::decimal, CalcBtn::back, CalcBtn::equal},
  };
}

}  // namespace halvex
