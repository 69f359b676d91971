/*
 * Turns a key press into one round of updates: the automaton takes the key, its current operand or
 * result is formatted once for both display and keypad, and the tape is then rebuilt from the
 * history. The automaton must go first, because the later steps read what the key left behind.
 */
#include "examples/halvex-demo/KeypadCalculator.h"

#include <string>
#include <vector>

#include "halvex/calc/MyNumberFormatter.h"

namespace halvex::demo {

namespace {

// The operand or result the user is looking at in each state.
std::string shownText(const MyAutomata& automata) {
  switch (automata.state().value()) {
    case MyAutomata::State::LT:
    case MyAutomata::State::OP:
      return automata.getLTerm();
    case MyAutomata::State::OP2:
    case MyAutomata::State::RT:
      return automata.getRTerm();
    case MyAutomata::State::RESULT:
      return automata.getResult();
  }
  return "0";
}

}  // namespace

KeypadCalculator::KeypadCalculator()
    : automata_(std::make_shared<MyAutomata>(noDelegate_)),
      history_(std::make_unique<HistoryManager>(automata_)),
      keyboard_(std::make_shared<MyKeyboard>(*this, automata_)),
      display_(std::make_shared<KeypadDisplay>()),
      calculator_(std::make_shared<HXCalculator>("Calculator", "calculator")) {
  // The history is built from the automaton, so it can replace noDelegate_ only now, before any
  // key arrives.
  automata_->setDelegate(*history_);
  calculator_->connectKeyboard(keyboard_);
  calculator_->connectDislay(display_);
}

void KeypadCalculator::onKeyPressed(const HXInputKey& key) {
  const HXAutomataState& state = automata_->onInput(key);
  const std::string shown = MyNumberFormatter::format(shownText(*automata_));
  display_->onUpdateValue(shown);
  keyboard_->onUpdateValue(shown, state);
  keyboard_->onHighlightOperation(automata_->getCurrentOperation());

  std::vector<std::string> tape;
  for (const auto& finished : history_->curruentQueueList()) tape.push_back(finished.print());
  const auto current = history_->curruentQueue();
  // A queue finished with "=" is already on the tape as its copy.
  const bool finished = !history_->curruentQueueList().empty() &&
                        history_->curruentQueueList().back().id == current.id;
  // With finished ids A and B, a current id B adds nothing, while a non-empty current queue C
  // becomes the last line.
  if (!finished && !current.isEmpty()) tape.push_back(current.print());
  // onUpdateValue() has already notified the views with the old tape; this call notifies them
  // again with the new one.
  display_->setTape(std::move(tape));
}

}  // namespace halvex::demo
