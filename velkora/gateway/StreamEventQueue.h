#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "velkora/http/BodyStreamWriter.h"

namespace velkora {

// One element of a streamed answer: a complete server-sent event, or the end of the body.
struct StreamEvent {
  struct Data {
    std::string text;
  };
  struct Done {};
  std::variant<Data, Done> value;

  static StreamEvent data(std::string text) { return {Data{std::move(text)}}; }
  static StreamEvent done() { return {Done{}}; }
};

// The unbounded queue between the task that produces a streamed answer and the
// response body. Adding never waits and nothing is dropped. Events wait here until
// the body writer is attached; from then on each event is handed to it as one
// body piece as soon as it arrives, in order. Thread-safe.
class StreamEventQueue {
 public:
  void add(StreamEvent event);
  // No event is added after this; later adds are ignored.
  void finish();
  // Drains what is queued into `writer` and forwards every later event.
  void attach(std::shared_ptr<http::BodyStreamWriter> writer);

 private:
  void deliverLocked(StreamEvent event);

  std::mutex mutex_;
  std::deque<StreamEvent> pending_;
  std::shared_ptr<http::BodyStreamWriter> writer_;
  bool finished_ = false;
};

}  // namespace velkora
