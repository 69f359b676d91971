#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "halvex/calc/HistoryManager.h"
#include "halvex/calc/MyAutomata.h"
#include "tests/halvex/calc/HistoryFixture.h"
#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

using State = MyAutomata::State;

// Drives the automaton and its history with long random key sequences and
// checks after every key what must always hold.
class MyAutomataRandomTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MyAutomataRandomTest, InvariantsHoldOverRandomKeyPresses) {
  testing::ScopedLocale locale(GetParam());
  std::vector<HXInputKey> keys;
  for (int i = 0; i < CalcBtn::kCount; ++i)
    keys.push_back(CalcBtn(static_cast<CalcBtn::Value>(i)).inputKey());
  keys.push_back(HXInputKey{HXInputType::none, ""});
  // "AC" is rare, so that long calculations build up between clears.
  std::vector<double> weights(keys.size(), 10.0);
  weights[CalcBtn::allclear] = 1.0;

  std::mt19937 random(20240611);
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  testing::WiredCalculator calculator;
  std::size_t results = 0;
  std::size_t errors = 0;

  for (int press = 0; press < 100'000; ++press) {
    const HXInputKey& key = keys[pick(random)];
    const std::size_t finishedBefore = calculator.history.curruentQueueList().size();
    ASSERT_NO_THROW(calculator.automata->onInput(key)) << "press " << press;

    const MyAutomata& automata = *calculator.automata;
    const State state = automata.state();
    ASSERT_FALSE(automata.getLTerm().empty()) << "press " << press;
    ASSERT_FALSE(automata.getRTerm().empty()) << "press " << press;
    ASSERT_FALSE(automata.getResult().empty()) << "press " << press;
    if (state == State::LT || state == State::OP) {
      ASSERT_EQ(automata.getRTerm(), "0") << "press " << press << " in " << state.stringValue();
    }
    ASSERT_EQ(automata.currentState().stringValue(), state.stringValue());

    const auto& queue = calculator.history.curruentQueue();
    for (const HXInputHistory& record : queue.elements) {
      ASSERT_NE(record.inputState, State::OP2) << "press " << press;
    }
    if (key.inputType == HXInputType::allClear) {
      ASSERT_EQ(queue.elements.size(), 1u);
    }
    // A queue is finished exactly when a result appears, and it ends with "=" and the result.
    const auto& finished = calculator.history.curruentQueueList();
    ASSERT_LE(finished.size(), finishedBefore + 1);
    if (finished.size() == finishedBefore + 1) {
      ++results;
      ASSERT_EQ(state, State::RESULT);
      const auto& elements = finished.back().elements;
      ASSERT_GE(elements.size(), 2u);
      ASSERT_EQ(elements[elements.size() - 2].value, "=");
      if (automata.getResult() == "Error") ++errors;
    }
  }
  // The walk must reach the interesting states, or it checks nothing.
  EXPECT_GT(results, 1000u);
  EXPECT_GT(errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Locales, MyAutomataRandomTest, ::testing::Values("en_US", "de_DE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, 2);
                         });

}  // namespace
}  // namespace halvex
