/*
 * Runs the calculator key by key. onInput hands the key to the step method of the current state,
 * which edits the operand texts, the pending operator and the state, and then tells the delegate,
 * even if the key changed nothing. The right operand is "0" in every state but RT, and the steps
 * rely on this when they start one. Operands stay text between keys and become numbers only for
 * arithmetic, whose result is written back as text.
 */
#include "halvex/calc/MyAutomata.h"

#include <array>

#include "halvex/calc/CLocaleNumber.h"
#include "halvex/calc/LocaleNumberFormat.h"

namespace halvex {

namespace {

constexpr std::size_t kMaxDigitsWithoutPoint = 9;
constexpr std::size_t kMaxCharactersWithPoint = 10;

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Terms hold locale output such as "∞" or a non-ASCII separator, so lengths
// and deletions go by character, never by byte.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += isUtf8Continuation(c) ? 0 : 1;
  return count;
}

// Strips the continuation bytes and then the lead byte, so the three bytes of "∞" go in one step
// and no broken UTF-8 remains.
void removeLastCharacter(std::string& text) {
  while (!text.empty() && isUtf8Continuation(text.back())) text.pop_back();
  if (!text.empty()) text.pop_back();
}

// Grouping is off because the text is read back as an operand. Rounding to 8 digits also hides
// binary noise: 0.1 + 0.2 shows as "0.3".
std::string formatResult(double value) {
  const LocaleNumberFormat format({.grouping = false,
                                   .minFractionDigits = 0,
                                   .maxFractionDigits = 8,
                                   .rounding = LocaleNumberFormat::Rounding::halfEven});
  return format.format(value).value_or("0");
}

double valueOf(std::string_view text) { return MyAutomata::parseNumber(text).value_or(0); }

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

void enterDigit(std::string& term, const std::string& digit) {
  // An empty label would leave an empty term, which nothing downstream expects.
  if (digit.empty()) return;
  // Replaces the lone zero so that 0 then 7 gives "7", not "07". "0." is a different text and
  // takes digits after it.
  if (term == "0") {
    term = digit;
    return;
  }
  // The limit counts all characters, sign and point included: "123456789" takes no tenth digit,
  // while "12345678." has 9 characters and takes one more.
  const std::size_t limit = contains(term, '.') ? kMaxCharactersWithPoint : kMaxDigitsWithoutPoint;
  if (characterCount(term) < limit) term += digit;
}

void enterPoint(std::string& term) {
  if (!contains(term, '.')) term += '.';
}

void back(std::string& term) {
  if (term == "0") return;
  removeLastCharacter(term);
  // Keeps the rule that a term is never empty: deleting from "5" gives "0".
  if (term.empty()) term = "0";
}

bool isUnaryGuardOpen(const std::string& guard) { return guard != "0" && guard != "Error"; }

// The keys that edit the operand being typed, alike in LT and RT; false for any other key.
bool editOperand(std::string& term, const HXInputKey& input) {
  switch (input.inputType) {
    case HXInputType::num:
      enterDigit(term, input.strValue);
      return true;
    case HXInputType::dp:
      enterPoint(term);
      return true;
    case HXInputType::negative:
    case HXInputType::percent:
      // On "0" or "Error" the key has no effect but still counts as handled, so the caller does
      // not look at it again.
      if (isUnaryGuardOpen(term)) term = MyAutomata::calculateUnary(input.strValue, valueOf(term));
      return true;
    case HXInputType::back:
      back(term);
      return true;
    default:
      return false;
  }
}

}  // namespace

const MyAutomata::State& MyAutomata::State::of(Case value) {
  // Indexed by the enumerator's value, so the order here must match Case. Static storage keeps
  // references from currentState() valid, and each goes on naming its own state after the
  // automaton moves on.
  static const std::array<State, 5> kStates = {State(LT), State(OP), State(OP2), State(RT),
                                               State(RESULT)};
  return kStates[value];
}

std::string MyAutomata::State::stringValue() const {
  switch (value_) {
    case LT:
      return "LT";
    case OP:
      return "OP";
    case OP2:
      return "OP2";
    case RT:
      return "RT";
    case RESULT:
      return "RESULT";
  }
  return "";
}

MyAutomata::MyAutomata(HXAutomataDelegate& delegate) : delegate_(&delegate) {}

// A leftover operator is not used: LT can only be left through an operator key, which overwrites
// it.
void MyAutomata::reset() {
  clearTexts();
  curState_ = State::LT;
}

void MyAutomata::clearTexts() {
  result_ = "0";
  lTerm_ = "0";
  rTerm_ = "0";
}

std::string MyAutomata::evaluate() const {
  return calculateBinary(curOp_ ? std::string_view(curOp_->strValue) : std::string_view(),
                         valueOf(lTerm_), valueOf(rTerm_));
}

const HXAutomataState& MyAutomata::onInput(const HXInputKey& input) {
  // Handled before the dispatch so that it works alike in every state.
  if (input.inputType == HXInputType::allClear) {
    reset();
  } else {
    switch (curState_.value()) {
      case State::LT:
        stepInLT(input);
        break;
      case State::OP:
        stepInOP(input);
        break;
      case State::OP2:
        stepInOP2(input);
        break;
      case State::RT:
        stepInRT(input);
        break;
      case State::RESULT:
        stepInRESULT(input);
        break;
    }
  }
  // Comes last, so that the delegate reads the texts and state of the finished step.
  delegate_->onUpdate(*this, input);
  return currentState();
}

void MyAutomata::stepInLT(const HXInputKey& input) {
  if (editOperand(lTerm_, input)) return;
  switch (input.inputType) {
    case HXInputType::op:
      curOp_ = input;
      curState_ = State::OP;
      break;
    case HXInputType::clear:
      reset();
      break;
    default:
      break;
  }
}

void MyAutomata::stepInOP(const HXInputKey& input) {
  curOperation_ = input.strValue;
  switch (input.inputType) {
    case HXInputType::num:
      if (input.strValue.empty()) break;
      rTerm_ = input.strValue;
      curState_ = State::RT;
      break;
    case HXInputType::dp:
      // The right operand is "0" on entry, so this gives "0.".
      rTerm_ += '.';
      curState_ = State::RT;
      break;
    case HXInputType::negative:
    case HXInputType::percent:
      // Guarded by the left operand: the right one is always "0" here.
      if (isUnaryGuardOpen(lTerm_)) {
        rTerm_ = calculateUnary(input.strValue, valueOf(rTerm_));
        curState_ = State::RT;
      }
      break;
    case HXInputType::op:
      // The last operator wins: 5 + x 3 multiplies.
      curOp_ = input;
      break;
    case HXInputType::clear:
      curState_ = State::OP2;
      break;
    default:
      break;
  }
}

// Takes only a digit or an operator. A new operator replaces the pending one but the state stays
// OP2; other keys that get here change nothing.
void MyAutomata::stepInOP2(const HXInputKey& input) {
  switch (input.inputType) {
    case HXInputType::num:
      if (input.strValue.empty()) break;
      rTerm_ = input.strValue;
      curState_ = State::RT;
      break;
    case HXInputType::op:
      curOperation_ = input.strValue;
      curOp_ = input;
      break;
    default:
      break;
  }
}

void MyAutomata::stepInRT(const HXInputKey& input) {
  if (editOperand(rTerm_, input)) return;
  switch (input.inputType) {
    case HXInputType::op:
      if (!curOp_) break;
      // Chains run strictly left to right: in 2 + 3 x 4 the second operator stores "5" as the left
      // operand, and the total is 20. The evaluation must come before the operands and the
      // operator are overwritten.
      result_ = evaluate();
      rTerm_ = "0";
      lTerm_ = result_;
      curOp_ = input;
      curState_ = State::OP;
      break;
    case HXInputType::execute:
      if (!curOp_) break;
      result_ = evaluate();
      // The operands can be cleared because whatever continues from RESULT reads result_ instead.
      lTerm_ = "0";
      rTerm_ = "0";
      curOp_.reset();
      curState_ = State::RESULT;
      break;
    case HXInputType::clear:
      // Only the right operand is dropped; the left one and the operator stay, so 5 + 3 C 4 =
      // gives 9.
      rTerm_ = "0";
      curState_ = State::OP2;
      break;
    default:
      break;
  }
}

// A digit or point starts a new calculation, while an operator or unary key carries the result on
// as the left operand: with 50 shown, "%" gives "0.5" in LT.
void MyAutomata::stepInRESULT(const HXInputKey& input) {
  switch (input.inputType) {
    case HXInputType::num:
      if (input.strValue.empty()) break;
      clearTexts();
      lTerm_ = input.strValue;
      curState_ = State::LT;
      break;
    case HXInputType::dp:
      clearTexts();
      lTerm_ = "0.";
      curState_ = State::LT;
      break;
    case HXInputType::op:
      lTerm_ = result_;
      curOp_ = input;
      curState_ = State::OP;
      break;
    case HXInputType::negative:
    case HXInputType::percent:
      if (isUnaryGuardOpen(result_)) {
        lTerm_ = calculateUnary(input.strValue, valueOf(result_));
        curState_ = State::LT;
      }
      break;
    case HXInputType::clear:
      reset();
      break;
    default:
      break;
  }
}

std::optional<double> MyAutomata::parseNumber(std::string_view text) {
  // This reading comes first because typed points are always ".", whatever the locale. Only text
  // that fails, such as a German result "0,5", gets the second reading.
  if (auto value = parseCLocaleNumber(text)) return value;
  if (LocaleNumberFormat::decimalSeparator() == ".") return std::nullopt;
  return parseCLocaleNumber(LocaleNumberFormat::withPointAsSeparator(text));
}

std::string MyAutomata::calculateUnary(std::string_view op, double value) {
  double out = 0;
  if (op == "%") {
    out = value == 0 ? 0 : value / 100;
  } else if (op == "±") {
    // Plain negation would turn 0 into negative zero, whose sign would reach the formatter.
    out = value == 0 ? 0 : -value;
  }
  return formatResult(out);
}

std::string MyAutomata::calculateBinary(std::string_view op, double left, double right) {
  double out = 0;
  if (op == "+") {
    out = left + right;
  } else if (op == "-") {
    out = left - right;
  } else if (op == "x") {
    out = left * right;
  } else if (op == "÷") {
    // Also catches 0 ÷ 0 and a right operand whose text could not be read, since that counts as 0.
    if (right == 0) return "Error";
    out = left / right;
  } else {
    return "0";
  }
  return formatResult(out);
}

}  // namespace halvex
