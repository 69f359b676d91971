#pragma once

#include <memory>

#include "examples/halvex-demo/KeypadDisplay.h"
#include "halvex/calc/HXCalculator.h"
#include "halvex/calc/HistoryManager.h"
#include "halvex/calc/MyAutomata.h"
#include "halvex/ui/MyKeyboard.h"

namespace halvex::demo {

// The four-function calculator as a host puts it together: the automaton
// records its steps in a history, the keypad reports taps here, each tap
// goes to the automaton, and the keypad and the display are then told what
// to show. UI thread only; the calculator must not outlive this object.
class KeypadCalculator : public HXKeyboardEventDelegate {
 public:
  KeypadCalculator();

  const std::shared_ptr<HXCalculator>& calculator() const { return calculator_; }
  const HistoryManager& history() const { return *history_; }

  void onKeyPressed(const HXInputKey& key) override;

 private:
  // Takes the automaton's steps until the history is made.
  class NoDelegate : public HXAutomataDelegate {
   public:
    void onUpdate(HXAutomata&, const HXInputKey&) override {}
  };

  NoDelegate noDelegate_;
  std::shared_ptr<MyAutomata> automata_;
  std::unique_ptr<HistoryManager> history_;
  std::shared_ptr<MyKeyboard> keyboard_;
  std::shared_ptr<KeypadDisplay> display_;
  std::shared_ptr<HXCalculator> calculator_;
};

}  // namespace halvex::demo
