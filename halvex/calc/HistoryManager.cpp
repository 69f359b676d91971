/*
 * Turns each step of the automaton into records on a tape. The automaton calls onUpdate after its
 * step, so the state seen there is the one the key led to, and that state picks the recorder. Each
 * recorder compares it with the last record to decide whether the key extends, rewrites or
 * restarts the tape: 2 + 3 = becomes 2, +, 3, =, 5. The current queue stays in place after "=",
 * and the next operand or operator starts a fresh one.
 */
#include "halvex/calc/HistoryManager.h"

#include "halvex/calc/MyNumberFormatter.h"

namespace halvex {

namespace {

using State = MyAutomata::State;

// Text that does not parse counts as zero too, so an unreadable operand is taped as "0".
bool readsAsZero(const std::string& text) {
  const auto value = MyAutomata::parseNumber(text);
  return !value || *value == 0;
}

bool endsWithPoint(const std::string& text) { return !text.empty() && text.back() == '.'; }

std::string fmt(const std::string& text) { return MyNumberFormatter::format(text); }

}  // namespace

HistoryManager::HistoryManager(std::shared_ptr<MyAutomata> automata)
    : automata_(std::move(automata)) {}

HXInputHistory HistoryManager::currentValue() const {
  const State state = automata_->state();
  std::string value;
  switch (state.value()) {
    case State::LT:
      value = automata_->getLTerm();
      break;
    case State::OP:
    case State::OP2:
      if (auto op = automata_->getCurrentOperation()) value = op->strValue;
      break;
    case State::RT:
      value = automata_->getRTerm();
      break;
    case State::RESULT:
      value = automata_->getResult();
      break;
  }
  return HXInputHistory{.inputState = state, .value = std::move(value)};
}

void HistoryManager::append(State state, std::string value) {
  queue_.elements.push_back(HXInputHistory{.inputState = state, .value = std::move(value)});
}

// On an empty queue this only appends, so recorders can call it for the first operand as well.
void HistoryManager::replaceLast(State state, std::string value) {
  if (!queue_.elements.empty()) queue_.elements.pop_back();
  append(state, std::move(value));
}

void HistoryManager::startNewQueue() { queue_ = Queue(); }

// Null when the queue is empty. The pointer refers into the queue, so it must not be used after
// the record it names is popped or the queue is replaced.
const HXInputHistory* HistoryManager::last() const {
  return queue_.elements.empty() ? nullptr : &queue_.elements.back();
}

void HistoryManager::onUpdate(HXAutomata& automata, const HXInputKey& inputKey) {
  if (inputKey.inputType == HXInputType::allClear) {
    startNewQueue();
    // The seed record is an LT, so the next digit replaces it: "AC" then 7 leaves a tape of just
    // 7.
    append(State::LT, "0");
    return;
  }
  const auto* state = dynamic_cast<const State*>(&automata.currentState());
  if (state == nullptr) return;
  switch (state->value()) {
    case State::LT:
      recordLT(automata.getLTerm());
      break;
    case State::OP:
      recordOP(inputKey, automata.getLTerm());
      break;
    case State::OP2:
      recordOP2(inputKey);
      break;
    case State::RT:
      recordRT(automata.getRTerm());
      break;
    case State::RESULT:
      recordRESULT(automata.getResult());
      break;
  }
}

// Called for every key that ends in LT, so the operand's one record is rewritten as it grows: 1
// then 2 leaves 12, not two records. After a result the finished tape must not be overwritten,
// hence the new queue.
void HistoryManager::recordLT(const std::string& lTerm) {
  if (last() != nullptr && last()->inputState == State::RESULT) {
    startNewQueue();
    append(State::LT, fmt(lTerm));
    return;
  }
  replaceLast(State::LT, readsAsZero(lTerm) ? "0" : fmt(lTerm));
}

void HistoryManager::recordOP(const HXInputKey& key, const std::string& lTerm) {
  // The automaton ignores this key in OP, so the recorded operator must stay.
  if (key.inputType == HXInputType::back) return;
  const HXInputHistory* previous = last();
  // An operator pressed first works on the automaton's initial "0", which no earlier key has
  // recorded.
  if (previous == nullptr) {
    append(State::LT, "0");
    append(State::OP, key.strValue);
    return;
  }
  switch (previous->inputState.value()) {
    case State::LT:
      // The operand is complete now, so a dangling point no longer means
      // "more digits follow".
      if (endsWithPoint(previous->value)) {
        // Built before replaceLast pops the record that previous points to.
        std::string trimmed = previous->value.substr(0, previous->value.size() - 1);
        replaceLast(State::LT, std::move(trimmed));
      }
      append(State::OP, key.strValue);
      break;
    case State::OP:
      // "=" without a right operand leaves the automaton in OP; its label must not replace the
      // operator.
      if (key.strValue != "=") replaceLast(State::OP, key.strValue);
      break;
    case State::RT:
      // A chained operator: the intermediate result is the new left operand
      // of the same calculation.
      queue_.elements.clear();
      append(State::LT, fmt(lTerm));
      append(State::OP, key.strValue);
      break;
    default:
      // Reached after a result: 2 + 3 = and then x starts a new tape with 5, x.
      startNewQueue();
      append(State::LT, fmt(lTerm));
      append(State::OP, key.strValue);
      break;
  }
}

void HistoryManager::recordOP2(const HXInputKey& key) {
  const HXInputHistory* previous = last();
  if (previous == nullptr) return;
  if (previous->inputState == State::OP) {
    // The automaton took the new operator; a tape keeping the old one would
    // show a calculation other than the one performed.
    if (key.inputType == HXInputType::op) replaceLast(State::OP, key.strValue);
    return;
  }
  // "C" dropped the right operand, so its record goes and the operator is last again; the next
  // digit then appends a new RT record.
  if (previous->inputState == State::RT) {
    queue_.elements.pop_back();
  } else {
    replaceLast(State::OP, key.strValue);
  }
}

// The first key of the right operand follows an OP record and must append, or it would overwrite
// the operator. Later keys rewrite the RT record.
void HistoryManager::recordRT(const std::string& rTerm) {
  if (last() != nullptr && last()->inputState == State::OP) {
    append(State::RT, fmt(rTerm));
    return;
  }
  replaceLast(State::RT, readsAsZero(rTerm) ? "0" : fmt(rTerm));
}

void HistoryManager::recordRESULT(const std::string& result) {
  if (last() != nullptr && last()->inputState == State::RT && endsWithPoint(last()->value)) {
    std::string trimmed = last()->value.substr(0, last()->value.size() - 1);
    replaceLast(State::RT, std::move(trimmed));
  }
  // Keys ignored in RESULT, such as a second "=", still arrive here; without this check they would
  // add the result and archive the queue again.
  if (last() == nullptr || last()->inputState == State::RESULT) return;
  append(State::RESULT, "=");
  append(State::RESULT, fmt(result));
  queueList_.push_back(queue_);
}

}  // namespace halvex
