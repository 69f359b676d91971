#include "velkora/gateway/StreamEventQueue.h"

namespace velkora {

void StreamEventQueue::add(StreamEvent event) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  if (writer_) {
    deliverLocked(std::move(event));
  } else {
    pending_.push_back(std::move(event));
  }
}

void StreamEventQueue::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

void StreamEventQueue::attach(std::shared_ptr<http::BodyStreamWriter> writer) {
  std::lock_guard lock(mutex_);
  writer_ = std::move(writer);
  while (!pending_.empty()) {
    deliverLocked(std::move(pending_.front()));
    pending_.pop_front();
  }
}

void StreamEventQueue::deliverLocked(StreamEvent event) {
  // The writer only queues (it never calls back), so handing over under our lock
  // keeps the events in order without risk of deadlock.
  if (auto* data = std::get_if<StreamEvent::Data>(&event.value)) {
    writer_->write(std::move(data->text));
  } else {
    writer_->end();
  }
}

}  // namespace velkora
