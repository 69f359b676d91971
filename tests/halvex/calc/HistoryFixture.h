#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "halvex/calc/HistoryManager.h"
#include "halvex/calc/MyAutomata.h"

namespace halvex::testing {

// The automaton needs a delegate before the history over it exists.
class NoDelegate : public HXAutomataDelegate {
 public:
  void onUpdate(HXAutomata&, const HXInputKey&) override {}
};

// An automaton joined to its history, as a host wires them.
struct WiredCalculator {
  WiredCalculator() { automata->setDelegate(history); }

  NoDelegate placeholder;
  std::shared_ptr<MyAutomata> automata = std::make_shared<MyAutomata>(placeholder);
  HistoryManager history{automata};

  // Presses the keys given as labels separated by spaces.
  void press(const std::string& labels) {
    std::size_t start = 0;
    while (start < labels.size()) {
      std::size_t stop = labels.find(' ', start);
      if (stop == std::string::npos) stop = labels.size();
      if (stop > start) {
        const auto button = CalcBtn::fromRawValue(labels.substr(start, stop - start));
        if (!button) throw std::invalid_argument(labels);
        automata->onInput(button->inputKey());
      }
      start = stop + 1;
    }
  }

  // The current queue as (state, value) pairs.
  std::vector<std::pair<std::string, std::string>> records() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const HXInputHistory& record : history.curruentQueue().elements) {
      out.emplace_back(record.inputState.stringValue(), record.value);
    }
    return out;
  }
};

}  // namespace halvex::testing
