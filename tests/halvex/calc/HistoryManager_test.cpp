/*
 * Checks the tape that HistoryManager builds from key presses. A key goes into the automaton,
 * which passes its step to the history as its delegate; the history then changes the current queue
 * of (state, value) records, and when a result appears it adds a copy of that queue to the list of
 * finished ones. The tests press key sequences through WiredCalculator and compare the records,
 * the printed tape and the finished list. The locale is set before keys are pressed, as the texts
 * use its separators.
 */
#include "halvex/calc/HistoryManager.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/halvex/calc/HistoryFixture.h"
#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

using Records = std::vector<std::pair<std::string, std::string>>;
using State = MyAutomata::State;

// The expected texts rely on the comma for grouping and the point for decimals, whatever the
// machine's own locale is.
class HistoryManagerTest : public ::testing::Test {
 protected:
  testing::ScopedLocale locale{"en_US"};
};

TEST_F(HistoryManagerTest, RecordsOfKeySequences) {
  struct Row {
    const char* keys;
    Records records;
    std::size_t finished;
  };
  // A chained operator computes first: after 2 + 3 x the queue holds 5 and x, not the four keys
  // typed. The point of "5 ." is kept while typing and dropped once an operator follows. After a
  // result, a digit, a point, C, ± or an operator starts a new queue, while a second = changes
  // nothing.
  const Row rows[] = {
      {"1", {{"LT", "1"}}, 0},
      {"1 2", {{"LT", "12"}}, 0},
      {"+", {{"LT", "0"}, {"OP", "+"}}, 0},
      {"0 .", {{"LT", "0"}}, 0},
      {"5 .", {{"LT", "5."}}, 0},
      {"5 . +", {{"LT", "5"}, {"OP", "+"}}, 0},
      {"1 2 3 4 5", {{"LT", "12,345"}}, 0},
      {"1 2 3 4 . 5 0", {{"LT", "1,234.50"}}, 0},
      {"5 ⌫", {{"LT", "0"}}, 0},
      {"+ -", {{"LT", "0"}, {"OP", "-"}}, 0},
      {"+ =", {{"LT", "0"}, {"OP", "+"}}, 0},
      {"5 + ⌫", {{"LT", "5"}, {"OP", "+"}}, 0},
      {"5 + 3", {{"LT", "5"}, {"OP", "+"}, {"RT", "3"}}, 0},
      {"5 + 0 .", {{"LT", "5"}, {"OP", "+"}, {"RT", "0"}}, 0},
      {"5 + .", {{"LT", "5"}, {"OP", "+"}, {"RT", "0."}}, 0},
      {"5 + 1 2 3 4", {{"LT", "5"}, {"OP", "+"}, {"RT", "1,234"}}, 0},
      {"5 + 3 ⌫", {{"LT", "5"}, {"OP", "+"}, {"RT", "0"}}, 0},
      {"2 + 3 C", {{"LT", "2"}, {"OP", "+"}}, 0},
      {"2 + 3 x", {{"LT", "5"}, {"OP", "x"}}, 0},
      {"2 + 3 x 4 -", {{"LT", "20"}, {"OP", "-"}}, 0},
      {"1 2 + 3 =", {{"LT", "12"}, {"OP", "+"}, {"RT", "3"}, {"RESULT", "="}, {"RESULT", "15"}}, 1},
      {"1 2 + 3 = =",
       {{"LT", "12"}, {"OP", "+"}, {"RT", "3"}, {"RESULT", "="}, {"RESULT", "15"}},
       1},
      {"5 + 3 . =", {{"LT", "5"}, {"OP", "+"}, {"RT", "3"}, {"RESULT", "="}, {"RESULT", "8"}}, 1},
      {"1 ÷ 0 =", {{"LT", "1"}, {"OP", "÷"}, {"RT", "0"}, {"RESULT", "="}, {"RESULT", "Error"}}, 1},
      {"9 9 9 x 9 9 9 =",
       {{"LT", "999"}, {"OP", "x"}, {"RT", "999"}, {"RESULT", "="}, {"RESULT", "998,001"}},
       1},
      {"1 2 + 3 = 4", {{"LT", "4"}}, 1},
      {"1 2 + 3 = .", {{"LT", "0."}}, 1},
      {"1 2 + 3 = C", {{"LT", "0"}}, 1},
      {"1 2 + 3 = ±", {{"LT", "-15"}}, 1},
      {"1 2 + 3 = +", {{"LT", "15"}, {"OP", "+"}}, 1},
      {"1 2 + 3 = + 1 =",
       {{"LT", "15"}, {"OP", "+"}, {"RT", "1"}, {"RESULT", "="}, {"RESULT", "16"}},
       2},
      {"5 + 3 AC", {{"LT", "0"}}, 0},
      {"5 + 3 = AC", {{"LT", "0"}}, 1},
      {"AC AC", {{"LT", "0"}}, 0},
      // An operator-state key that is no operator replaces the operator record with its own text.
      {"+ ±", {{"LT", "0"}, {"OP", "±"}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    // A new calculator for each row, since finished queues outlive AC and would add up across
    // rows.
    testing::WiredCalculator calculator;
    calculator.press(row.keys);
    EXPECT_EQ(calculator.records(), row.records);
    EXPECT_EQ(calculator.history.curruentQueueList().size(), row.finished);
  }
}

TEST_F(HistoryManagerTest, TapeReadsAsTheCalculationPerformed) {
  struct Row {
    const char* keys;
    const char* tape;
    const char* result;
  };
  // Under en_US the printed tape has plain digits, 1234, where the record of such an operand reads
  // 1,234.
  const Row rows[] = {
      {"1 2 + 3 =", "12 + 3 = 15", "15"},
      {"2 + 3 C 4 =", "2 + 4 = 6", "6"},
      // The operator typed after "C" is the one computed, and the one shown.
      {"2 + 3 C x 4 =", "2 x 4 = 8", "8"},
      {"2 + 3 x 4 =", "5 x 4 = 20", "20"},
      {"1 2 3 4 + 1 =", "1234 + 1 = 1235", "1235"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    testing::WiredCalculator calculator;
    calculator.press(row.keys);
    EXPECT_EQ(calculator.history.curruentQueue().print(), row.tape);
    EXPECT_EQ(calculator.automata->getResult(), row.result);
    ASSERT_EQ(calculator.history.curruentQueueList().size(), 1u);
    EXPECT_EQ(calculator.history.curruentQueueList().back().print(), row.tape);
  }
}

TEST_F(HistoryManagerTest, QueuesAreReplacedOrKeptAsTheCalculationMoves) {
  testing::WiredCalculator calculator;
  const Uuid first = calculator.history.curruentQueue().id;
  calculator.press("2 + 3 x");
  EXPECT_EQ(calculator.history.curruentQueue().id, first)
      << "a chained operator stays in the same queue";
  calculator.press("4 =");
  const auto& finished = calculator.history.curruentQueueList();
  ASSERT_EQ(finished.size(), 1u);
  // The finished copy keeps the identifier of the queue it was made from.
  EXPECT_EQ(finished[0].id, first);
  calculator.press("7");
  EXPECT_NE(calculator.history.curruentQueue().id, first);
  EXPECT_EQ(calculator.history.curruentQueueList()[0].print(), "5 x 4 = 20")
      << "the copy is independent";
  // AC resets the current queue and leaves the finished list alone.
  calculator.press("AC");
  EXPECT_EQ(calculator.history.curruentQueueList().size(), 1u);
}

TEST_F(HistoryManagerTest, EveryRecordHasItsOwnIdentifier) {
  testing::WiredCalculator calculator;
  calculator.press("1 2 + 3 4 x 5 =");
  std::set<Uuid> ids;
  for (const auto& record : calculator.history.curruentQueue().elements) ids.insert(record.id);
  // The set merges equal identifiers, so a repeated one would make it smaller than the queue. The
  // chain leaves five records: 46, x, 5, = and 230.
  EXPECT_EQ(ids.size(), calculator.history.curruentQueue().elements.size());
}

TEST_F(HistoryManagerTest, CurrentValueFollowsTheAutomaton) {
  struct Row {
    const char* keys;
    State state;
    const char* value;
  };
  // currentValue() reports the automaton's own state, so the operator state after C comes out as
  // OP2 here.
  const Row rows[] = {
      {"", State::LT, "0"},        {"1 2", State::LT, "12"},
      {"1 2 +", State::OP, "+"},   {"1 2 + 3 C x", State::OP2, "x"},
      {"1 2 + 3", State::RT, "3"}, {"1 2 + 3 =", State::RESULT, "15"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    testing::WiredCalculator calculator;
    calculator.press(row.keys);
    // Taken before the call, to show that asking for the value leaves the queue unchanged.
    const auto before = calculator.records();
    const HXInputHistory value = calculator.history.currentValue();
    EXPECT_EQ(value.inputState, row.state);
    EXPECT_EQ(value.value, row.value);
    EXPECT_EQ(calculator.records(), before);
  }
}

// An automaton whose states the history does not know.
class ForeignAutomata : public HXAutomata {
 public:
  class Foreign : public HXAutomataState {
   public:
    // The same name as a known state, so the test fails if the history goes by the text and not by
    // the type.
    std::string stringValue() const override { return "LT"; }
  };
  explicit ForeignAutomata(HXAutomataDelegate& delegate) : delegate_(&delegate) {}
  HXAutomataDelegate& delegate() const override { return *delegate_; }
  void setDelegate(HXAutomataDelegate& delegate) override { delegate_ = &delegate; }
  void reset() override {}
  const HXAutomataState& onInput(const HXInputKey& input) override {
    delegate_->onUpdate(*this, input);
    return state_;
  }
  const HXAutomataState& currentState() const override { return state_; }
  // A value that would stand out in the records if a foreign step were recorded.
  std::string getLTerm() const override { return "42"; }
  std::string getRTerm() const override { return "0"; }
  std::optional<HXInputKey> getCurrentOperation() const override { return std::nullopt; }
  std::string getResult() const override { return "0"; }
  CalcBtn getTipOption() const override { return CalcBtn::percent; }

 private:
  HXAutomataDelegate* delegate_;
  Foreign state_;
};

TEST_F(HistoryManagerTest, StepsOfAForeignAutomatonAreNotRecordedButAllClearIs) {
  testing::WiredCalculator calculator;
  calculator.press("5 +");
  // The history now hears from a second automaton as well; the calculator's own one stays at 5 +.
  ForeignAutomata foreign(calculator.history);
  foreign.onInput(CalcBtn(CalcBtn::seven).inputKey());
  EXPECT_EQ(calculator.records(), (Records{{"LT", "5"}, {"OP", "+"}}));
  // Clearing depends on the key and not on the kind of automaton, and it gives 0 instead of the
  // foreign 42.
  foreign.onInput(CalcBtn(CalcBtn::allclear).inputKey());
  EXPECT_EQ(calculator.records(), (Records{{"LT", "0"}}));
}

// Outside the fixture, which would set en_US first.
TEST(HistoryManagerGermanTest, DecimalCommaResultsKeepTheirCommaAndValue) {
  testing::ScopedLocale locale("de_DE");
  testing::WiredCalculator calculator;
  calculator.press("1 ÷ 2 =");
  EXPECT_EQ(calculator.history.curruentQueue().print(), "1 ÷ 2 = 0,5");
  calculator.press("%");
  // 0,5 read with its value: 0.005, not a zero operand.
  EXPECT_EQ(calculator.records(), (Records{{"LT", "0,005"}}));
  // 0.005 + 1 = 1.005; if reading stopped at the comma, the sum would be 1.
  calculator.press("+ 1 =");
  EXPECT_EQ(calculator.history.curruentQueue().print(), "0,005 + 1 = 1,005");
}

TEST(HistoryManagerGermanTest, TypedOperandsShowTheLocalesSeparators) {
  testing::ScopedLocale locale("de_DE");
  testing::WiredCalculator calculator;
  // The key is labelled with a point in both locales; the record turns it into the comma and
  // groups 1234 with a point.
  calculator.press("1 2 3 4 . 5");
  EXPECT_EQ(calculator.records(), (Records{{"LT", "1.234,5"}}));
  calculator.press("+ 1 =");
  EXPECT_EQ(calculator.history.curruentQueue().print(), "1.234,5 + 1 = 1.235,5");
}

}  // namespace
}  // namespace halvex
