#pragma once

#include <memory>
#include <string>
#include <vector>

#include "halvex/calc/HXAutomataDelegate.h"
#include "halvex/calc/HXInputHistory.h"
#include "halvex/calc/MyAutomata.h"
#include "halvex/calc/MyQueue.h"

namespace halvex {

// Keeps a readable tape of a MyAutomata's calculation: one record per operand,
// operator, "=" and result in the current queue, and a copy of each queue
// finished with "=" in a list that only grows. Values are recorded as
// MyNumberFormatter text. Steps of automata whose state is not a
// MyAutomata::State are not recorded (an "AC" still starts a new queue).
//
// Ownership: the history shares ownership of its automaton; the automaton does
// not own its delegate, so a history set as its automaton's delegate must
// outlive that automaton's use (or be replaced as delegate first).
// Not thread-safe: called synchronously by the automaton on its thread.
class HistoryManager : public HXAutomataDelegate {
 public:
  using Queue = MyQueue<HXInputHistory>;

  // `automata` must not be null (nor any later one given to setAutomata).
  explicit HistoryManager(std::shared_ptr<MyAutomata> automata);

  const std::shared_ptr<MyAutomata>& automata() const { return automata_; }
  void setAutomata(std::shared_ptr<MyAutomata> automata) { automata_ = std::move(automata); }

  // A copy of the current calculation's queue.
  Queue curruentQueue() const { return queue_; }
  // The finished calculations, oldest first.
  const std::vector<Queue>& curruentQueueList() const { return queueList_; }
  // A new record of what the kept automaton shows now: the left operand in LT,
  // the pending operator's label in OP and OP2 (empty without one), the right
  // operand in RT, the result in RESULT. Changes nothing.
  HXInputHistory currentValue() const;

  void onUpdate(HXAutomata& automata, const HXInputKey& inputKey) override;

 private:
  void append(MyAutomata::State state, std::string value);
  void replaceLast(MyAutomata::State state, std::string value);
  void startNewQueue();
  const HXInputHistory* last() const;

  void recordLT(const std::string& lTerm);
  void recordOP(const HXInputKey& key, const std::string& lTerm);
  void recordOP2(const HXInputKey& key);
  void recordRT(const std::string& rTerm);
  void recordRESULT(const std::string& result);

  std::shared_ptr<MyAutomata> automata_;
  Queue queue_;
  std::vector<Queue> queueList_;
};

}  // namespace halvex
