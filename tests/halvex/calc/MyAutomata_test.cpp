/*
 * Checks the key-driven calculator automaton by its left term, right term, result and state.
 * Digits fill the left term in LT, an operator leads to OP, further digits fill the right term in
 * RT, and = computes and moves to RESULT; a second operator in RT computes first and carries the
 * value over as the left term. C in RT leads to OP2, where the right term or the operator can be
 * entered again. The delegate is called after each step is complete. Table tests that share one
 * automaton press AC before each row, which clears the terms but keeps a pending operator.
 */
#include "halvex/calc/MyAutomata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

using State = MyAutomata::State;

// Records every call so tests can check that the delegate sees the step's
// outcome, not the state before it.
class RecordingDelegate : public HXAutomataDelegate {
 public:
  struct Call {
    std::string state;
    std::string lTerm;
    HXInputKey key;
  };
  void onUpdate(HXAutomata& automata, const HXInputKey& key) override {
    calls.push_back({automata.currentState().stringValue(), automata.getLTerm(), key});
  }
  std::vector<Call> calls;
};

// Throws on an unknown label, so a typing slip in a table fails the test and does not shorten the
// sequence unnoticed.
HXInputKey key(const char* label) {
  auto button = CalcBtn::fromRawValue(label);
  if (!button) throw std::invalid_argument(label);
  return button->inputKey();
}

class MyAutomataTest : public ::testing::Test {
 protected:
  // Presses the keys given as labels separated by spaces.
  void press(const std::string& labels) {
    std::size_t start = 0;
    while (start < labels.size()) {
      std::size_t stop = labels.find(' ', start);
      // The last label has no space after it. With npos left in place, start = stop + 1 would wrap
      // to 0 and the loop would run without end.
      if (stop == std::string::npos) stop = labels.size();
      if (stop > start) automata.onInput(key(labels.substr(start, stop - start).c_str()));
      start = stop + 1;
    }
  }
  void expectTexts(const std::string& lTerm, const std::string& rTerm, const std::string& result,
                   State state) {
    EXPECT_EQ(automata.getLTerm(), lTerm);
    EXPECT_EQ(automata.getRTerm(), rTerm);
    EXPECT_EQ(automata.getResult(), result);
    EXPECT_EQ(automata.state(), state) << automata.state().stringValue();
  }

  testing::ScopedLocale locale{"en_US"};
  RecordingDelegate delegate;
  MyAutomata automata{delegate};
};

TEST(MyAutomataStateTest, NamesAndIdentity) {
  const std::pair<State, const char*> names[] = {{State::LT, "LT"},
                                                 {State::OP, "OP"},
                                                 {State::OP2, "OP2"},
                                                 {State::RT, "RT"},
                                                 {State::RESULT, "RESULT"}};
  for (const auto& [state, name] : names) {
    EXPECT_EQ(state.stringValue(), name);
    EXPECT_EQ(State::of(state.value()), state);
    // of() must hand out the same object each time, not an equal copy.
    EXPECT_EQ(&State::of(state.value()), &State::of(state.value()));
  }
  EXPECT_NE(State(State::OP), State(State::OP2));
  EXPECT_NE(std::hash<State>{}(State::LT), std::hash<State>{}(State::RT));
}

TEST_F(MyAutomataTest, StartsClearedWithThePercentKeyAsTip) {
  expectTexts("0", "0", "0", State::LT);
  EXPECT_EQ(automata.getCurrentOperation(), std::nullopt);
  EXPECT_EQ(automata.getTipOption(), CalcBtn::percent);
  EXPECT_EQ(automata.curOperation(), "");
}

TEST_F(MyAutomataTest, WorkedSequenceAndDelegateSeesEachOutcome) {
  struct Step {
    const char* key;
    const char* lTerm;
    const char* rTerm;
    const char* result;
    State state;
  };
  // The x computes 12 + 3 first, so 15 becomes both the left term and the result. After = the
  // terms return to 0 and the value lives in the result alone; % then takes that 30, puts 0.3 into
  // the left term and leaves the result at 30.
  const Step steps[] = {
      {"1", "1", "0", "0", State::LT},      {"2", "12", "0", "0", State::LT},
      {"+", "12", "0", "0", State::OP},     {"3", "12", "3", "0", State::RT},
      {"x", "15", "0", "15", State::OP},    {"2", "15", "2", "15", State::RT},
      {"=", "0", "0", "30", State::RESULT}, {"%", "0.3", "0", "30", State::LT},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    const HXAutomataState& returned = automata.onInput(key(step.key));
    EXPECT_EQ(returned.stringValue(), step.state.stringValue());
    expectTexts(step.lTerm, step.rTerm, step.result, step.state);
    ASSERT_FALSE(delegate.calls.empty());
    EXPECT_EQ(delegate.calls.back().state, step.state.stringValue());
    EXPECT_EQ(delegate.calls.back().lTerm, step.lTerm);
    EXPECT_EQ(delegate.calls.back().key, key(step.key));
  }
  EXPECT_EQ(delegate.calls.size(), std::size(steps));
}

TEST_F(MyAutomataTest, OperandEntry) {
  struct Row {
    const char* keys;
    const char* lTerm;
  };
  // An operand takes nine digits, the point not counted: a tenth digit is dropped, while 123456789
  // still accepts a point. ⌫ on a single digit gives 0, but on -5 it leaves a lone minus, which
  // the next digit completes. Each % divides by 100 and keeps eight decimals, so four turn 1 into
  // 0.00000001 and a fifth, 1e-10, into 0.
  const Row rows[] = {
      {"1 2 3 4 5 6 7 8 9 0", "123456789"},
      {"1 2 3 4 5 6 7 8 . 9 1", "12345678.9"},
      {"1 2 3 4 5 6 7 8 9 . 1", "123456789."},
      {". .", "0."},
      {"5 . . 2 .", "5.2"},
      {"0 0 0 7", "7"},
      {"⌫", "0"},
      {"7 ⌫", "0"},
      {". ⌫", "0"},
      {"1 2 ⌫", "1"},
      {"5 ± ⌫", "-"},
      {"5 ± ⌫ 7", "-7"},
      {"±", "0"},
      {"%", "0"},
      {"5 ±", "-5"},
      {"5 ± ±", "5"},
      {"5 0 %", "0.5"},
      {"1 2 C", "0"},
      {"1 2 = TIP", "12"},
      {"1 % % % %", "0.00000001"},
      {"1 % % % % %", "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    automata.onInput(key("AC"));
    press(row.keys);
    EXPECT_EQ(automata.getLTerm(), row.lTerm);
    EXPECT_EQ(automata.state(), State::LT);
  }
}

TEST_F(MyAutomataTest, RightOperandEntryAndTheOperatorState) {
  struct Row {
    const char* keys;
    const char* lTerm;
    const char* rTerm;
    State state;
    const char* operation;
  };
  // The operator can be changed in OP and, after C, in OP2, both without computing. Deleting the
  // last digit gives 0 and stays in RT, so it does not lead back to the operator. "5 + =" computes
  // nothing, as no right operand has been entered yet.
  const Row rows[] = {
      {"5 + .", "5", "0.", State::RT, "+"},
      {"5 + . . 3", "5", "0.3", State::RT, "+"},
      {"5 + ±", "5", "0", State::RT, "+"},
      {"+ ±", "0", "0", State::OP, "+"},
      {"5 + =", "5", "0", State::OP, "+"},
      {"5 + ⌫", "5", "0", State::OP, "+"},
      {"5 + -", "5", "0", State::OP, "-"},
      {"5 + 1 2 3 4 5 6 7 8 9 0", "5", "123456789", State::RT, "+"},
      {"5 + 3 C", "5", "0", State::OP2, "+"},
      {"5 + 3 C 4", "5", "4", State::RT, "+"},
      {"5 + 3 C x", "5", "0", State::OP2, "x"},
      {"5 + C . ±", "5", "0", State::OP2, "+"},
      {"5 + 3 ⌫ ⌫", "5", "0", State::RT, "+"},
      {"5 + 3 =", "0", "0", State::RESULT, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    automata.onInput(key("AC"));
    press(row.keys);
    EXPECT_EQ(automata.getLTerm(), row.lTerm);
    EXPECT_EQ(automata.getRTerm(), row.rTerm);
    EXPECT_EQ(automata.state(), row.state) << automata.state().stringValue();
    if (row.operation == nullptr) {
      EXPECT_EQ(automata.getCurrentOperation(), std::nullopt);
    } else {
      ASSERT_TRUE(automata.getCurrentOperation().has_value());
      EXPECT_EQ(automata.getCurrentOperation()->strValue, row.operation);
    }
  }
}

TEST_F(MyAutomataTest, OperatorStateRecordsEveryKeyAsCurrentOperation) {
  press("5 +");
  automata.onInput(key("="));
  // curOperation() holds the text of the last key pressed in OP, whatever it was, while
  // getCurrentOperation() keeps the arithmetic operator: after "5 + =" it is still +.
  EXPECT_EQ(automata.curOperation(), "=");
  EXPECT_EQ(automata.state(), State::OP);
  automata.onInput(HXInputKey{HXInputType::none, "?"});
  EXPECT_EQ(automata.curOperation(), "?");
  automata.onInput(key("TIP"));
  EXPECT_EQ(automata.curOperation(), "TIP");
  expectTexts("5", "0", "0", State::OP);
}

TEST_F(MyAutomataTest, Results) {
  struct Row {
    const char* keys;
    const char* result;
  };
  // Evaluation runs from left to right without precedence: 2 + 3 x 4 - 5 is 5 x 4 - 5 = 15. The
  // exact square of 123456789 ends in 521, but doubles of that size are 2 apart, so 520 is shown.
  // Results keep eight decimals, hence 5e-9 becomes 0 and 1.5e-7 stays 0.00000015.
  const Row rows[] = {
      {"1 ÷ 3 =", "0.33333333"},
      {"2 ÷ 3 =", "0.66666667"},
      {"7 ÷ 0 =", "Error"},
      {"7 - 9 =", "-2"},
      {"1 2 3 4 5 6 7 8 9 x 1 2 3 4 5 6 7 8 9 =", "15241578750190520"},
      {"0 . 1 + 0 . 2 =", "0.3"},
      {"5 + 3 = =", "8"},
      {"5 + 3 = ⌫", "8"},
      {"5 + 3 = 2 + 2 =", "4"},
      {"5 + 3 = + 2 =", "10"},
      {"5 + 3 = ± + 1 =", "-7"},
      {"2 + 3 x 4 - 5 =", "15"},
      {"2 + 3 C 4 =", "6"},
      {"2 + 3 C x 4 =", "8"},
      {"5 + ± =", "5"},
      {"0 . 0 0 0 0 0 0 0 5 ÷ 1 0 =", "0"},
      {"0 . 0 0 0 0 0 0 0 5 x 3 =", "0.00000015"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    automata.onInput(key("AC"));
    press(row.keys);
    EXPECT_EQ(automata.getResult(), row.result);
  }
}

TEST_F(MyAutomataTest, DivisionByZeroAndRecovery) {
  press("1 ÷ 0 =");
  expectTexts("0", "0", "Error", State::RESULT);
  press("%");
  expectTexts("0", "0", "Error", State::RESULT);
  press("±");
  expectTexts("0", "0", "Error", State::RESULT);
  press("+");
  expectTexts("Error", "0", "Error", State::OP);
  press("2 =");
  // As a left operand Error counts as 0, so the sum is 0 + 2 = 2.
  expectTexts("0", "0", "2", State::RESULT);
}

TEST_F(MyAutomataTest, ChainedDivisionByZeroCarriesErrorAsLeftOperand) {
  press("8 ÷ 0 +");
  expectTexts("Error", "0", "Error", State::OP);
  press("%");
  expectTexts("Error", "0", "Error", State::OP);
  press("4 =");
  expectTexts("0", "0", "4", State::RESULT);
}

TEST_F(MyAutomataTest, ExecuteWithoutPendingOperatorDoesNothing) {
  // AC keeps the pending operator, so only a fresh machine has none in RT.
  RecordingDelegate fresh;
  MyAutomata machine(fresh);
  machine.onInput(key("5"));
  machine.onInput(key("+"));
  machine.onInput(key("3"));
  machine.onInput(key("="));
  EXPECT_EQ(machine.getCurrentOperation(), std::nullopt);
  EXPECT_EQ(machine.state(), State::RESULT);
  // A repeated = does not apply + 3 again, which would give 11.
  machine.onInput(key("="));
  EXPECT_EQ(machine.getResult(), "8");
}

TEST_F(MyAutomataTest, AllClearAndResetKeepThePendingOperator) {
  press("5 + 3");
  automata.onInput(key("AC"));
  expectTexts("0", "0", "0", State::LT);
  // A pending operator is therefore no sign that a calculation is under way; the state tells that.
  ASSERT_TRUE(automata.getCurrentOperation().has_value());
  EXPECT_EQ(automata.getCurrentOperation()->strValue, "+");
  press("5 x 2");
  automata.reset();
  expectTexts("0", "0", "0", State::LT);
  EXPECT_EQ(automata.getCurrentOperation()->strValue, "x");
}

TEST_F(MyAutomataTest, TipAndNoneKeysChangeNothingInAnyState) {
  // Together the prefixes lead to all five states: LT twice, then OP, RT, OP2 and RESULT.
  const char* prefixes[] = {"", "5", "5 +", "5 + 3", "5 + 3 C", "5 + 3 ="};
  for (const char* prefix : prefixes) {
    // The second key carries a digit as its text: the key's type must decide, not the text.
    for (const HXInputKey& odd : {key("TIP"), HXInputKey{HXInputType::none, "7"}}) {
      SCOPED_TRACE(std::string(prefix) + " then " + odd.strValue);
      automata.onInput(key("AC"));
      press(prefix);
      // The tuple stores copies, so the later key cannot change it. curOperation() is left out
      // because in OP it does take on the odd key.
      const auto before = std::tuple(automata.getLTerm(), automata.getRTerm(), automata.getResult(),
                                     automata.state(), automata.getCurrentOperation());
      automata.onInput(odd);
      EXPECT_EQ(before, std::tuple(automata.getLTerm(), automata.getRTerm(), automata.getResult(),
                                   automata.state(), automata.getCurrentOperation()));
    }
  }
}

TEST_F(MyAutomataTest, ResultStateKeys) {
  struct Row {
    const char* keys;
    const char* lTerm;
    const char* result;
    State state;
  };
  // A digit, a point or C starts afresh and sets the result to 0. ±, % and an operator continue
  // from the result and keep it. For a result of 0, % has no effect and the state stays RESULT.
  const Row rows[] = {
      {"5 + 3 = 4", "4", "0", State::LT},    {"5 + 3 = .", "0.", "0", State::LT},
      {"5 + 3 = C", "0", "0", State::LT},    {"5 + 3 = ±", "-8", "8", State::LT},
      {"5 + 3 = %", "0.08", "8", State::LT}, {"5 - 5 = %", "0", "0", State::RESULT},
      {"5 + 3 = x", "8", "8", State::OP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    automata.onInput(key("AC"));
    press(row.keys);
    EXPECT_EQ(automata.getLTerm(), row.lTerm);
    EXPECT_EQ(automata.getResult(), row.result);
    EXPECT_EQ(automata.state(), row.state) << automata.state().stringValue();
  }
}

TEST_F(MyAutomataTest, KeysWithoutALabelNeverEmptyATerm) {
  automata.onInput(HXInputKey{HXInputType::num, ""});
  EXPECT_EQ(automata.getLTerm(), "0");
  press("5 +");
  automata.onInput(HXInputKey{HXInputType::num, ""});
  EXPECT_EQ(automata.getRTerm(), "0");
  EXPECT_EQ(automata.state(), State::OP);
}

TEST(MyAutomataHelpersTest, ParseNumberReadsTheCLocaleForms) {
  testing::ScopedLocale locale("en_US");
  struct Row {
    const char* text;
    std::optional<double> value;
  };
  // The whole text must be a number: spaces at either end, a lone sign and trailing characters are
  // refused. Grouping is not understood, so 1,234 is no number, while exponents and hexadecimal
  // are read.
  const Row rows[] = {
      {"12", 12},
      {"-5", -5},
      {"+5", 5},
      {"0.5", 0.5},
      {"5.", 5},
      {".5", 0.5},
      {"1e3", 1000},
      {"0x10", 16},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"Error", std::nullopt},
      {"1,5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,234", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MyAutomata::parseNumber(row.text), row.value) << row.text;
  }
  EXPECT_TRUE(std::isinf(*MyAutomata::parseNumber("-inf")));
  // NaN is unequal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*MyAutomata::parseNumber("nan")));
}

TEST(MyAutomataHelpersTest, UnaryAndBinaryOperations) {
  testing::ScopedLocale locale("en_US");
  EXPECT_EQ(MyAutomata::calculateUnary("%", 50), "0.5");
  EXPECT_EQ(MyAutomata::calculateUnary("%", 0), "0");
  EXPECT_EQ(MyAutomata::calculateUnary("±", 5), "-5");
  EXPECT_EQ(MyAutomata::calculateUnary("±", 0), "0");
  EXPECT_EQ(MyAutomata::calculateUnary("±", -0.0), "0");
  EXPECT_EQ(MyAutomata::calculateUnary("?", 5), "0");
  EXPECT_EQ(MyAutomata::calculateBinary("+", 1, 2), "3");
  EXPECT_EQ(MyAutomata::calculateBinary("-", 1, 2), "-1");
  EXPECT_EQ(MyAutomata::calculateBinary("x", 1.5, 2), "3");
  EXPECT_EQ(MyAutomata::calculateBinary("÷", 1, 8), "0.125");
  EXPECT_EQ(MyAutomata::calculateBinary("÷", 1, 0), "Error");
  // -0.0 equals 0, so it counts as a zero divisor too; plain floating-point division would give
  // NaN here.
  EXPECT_EQ(MyAutomata::calculateBinary("÷", 0, -0.0), "Error");
  // Multiplication is the letter x, so * is an unknown operator and gives 0.
  EXPECT_EQ(MyAutomata::calculateBinary("*", 1, 2), "0");
  // Half to even at the eighth fraction digit.
  EXPECT_EQ(MyAutomata::calculateBinary("+", 0.000000125, 0), "0.00000012");
  // In units of 1e-8, 12.5 goes down to 12 and 13.5 up to 14, each time to the even neighbour.
  EXPECT_EQ(MyAutomata::calculateBinary("+", 0.000000135, 0), "0.00000014");
  EXPECT_EQ(MyAutomata::calculateBinary("x", 1e20, 1), "100000000000000000000");
}

class MyAutomataGermanTest : public ::testing::Test {
 protected:
  testing::ScopedLocale locale{"de_DE"};
  RecordingDelegate delegate;
  MyAutomata automata{delegate};
};

TEST_F(MyAutomataGermanTest, ResultsUseTheDecimalCommaAndReadBackWithTheirValue) {
  for (const char* label : {"1", "÷", "2", "="}) automata.onInput(key(label));
  EXPECT_EQ(automata.getResult(), "0,5");
  // Continuing from "0,5" must compute with 0.5, not 0.
  for (const char* label : {"+", "1", "="}) automata.onInput(key(label));
  EXPECT_EQ(automata.getResult(), "1,5");
  // The intermediate 4,5 becomes the left operand and must be read back as 4.5 for 4.5 + 1 = 5.5.
  for (const char* label : {"x", "3", "+", "1", "="}) automata.onInput(key(label));
  EXPECT_EQ(automata.getResult(), "5,5");
  // Typed operands still use the point, and keep their value.
  for (const char* label : {"AC", "2", ".", "5", "x", "2", "="}) automata.onInput(key(label));
  EXPECT_EQ(automata.getResult(), "5");
  // An operand computed by % or ± is written with the comma: 50 becomes 0,5 and then -0,5.
  for (const char* label : {"5", "0", "%", "±"}) automata.onInput(key(label));
  EXPECT_EQ(automata.getLTerm(), "-0,5");
}

TEST_F(MyAutomataGermanTest, ParseNumberUnderstandsBothSeparators) {
  EXPECT_EQ(MyAutomata::parseNumber("0,5"), 0.5);
  EXPECT_EQ(MyAutomata::parseNumber("-12,25"), -12.25);
  EXPECT_EQ(MyAutomata::parseNumber("0.5"), 0.5);
  EXPECT_EQ(MyAutomata::parseNumber("1.5e2"), 150);
  EXPECT_EQ(MyAutomata::parseNumber("1,2,3"), std::nullopt);
  // A text may hold one separator, point or comma; a mix is refused and not taken for grouping.
  EXPECT_EQ(MyAutomata::parseNumber("1.2,3"), std::nullopt);
  EXPECT_EQ(MyAutomata::parseNumber(","), std::nullopt);
}

}  // namespace
}  // namespace halvex
