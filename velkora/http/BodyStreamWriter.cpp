#include "velkora/http/BodyStreamWriter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkora::http {

namespace asio = boost::asio;

void BodyStreamWriter::write(std::string piece) {
  if (piece.empty()) return;
  std::lock_guard lock(mutex_);
  if (ended_ || closed_) return;
  queue_.push_back(std::move(piece));
  wake();
}

void BodyStreamWriter::end() {
  std::lock_guard lock(mutex_);
  if (ended_ || closed_) return;
  ended_ = true;
  wake();
}

bool BodyStreamWriter::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void BodyStreamWriter::onClose(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      onClose_ = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

void BodyStreamWriter::onShutdown(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!shutdownAsked_ || ended_ || closed_) {
      if (!shutdownAsked_) onShutdown_ = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

void BodyStreamWriter::bind(asio::any_io_executor executor) {
  signal_.emplace(executor, asio::steady_timer::time_point::max());
  std::lock_guard lock(mutex_);
  executor_ = std::move(executor);
}

// Called with mutex_ held. The timer may only be touched on the connection's executor,
// so the wake-up is posted there; the waiter armed the timer before giving up the
// executor, so the cancel always finds it armed.
void BodyStreamWriter::wake() {
  if (!waiting_ || wakePosted_) return;
  wakePosted_ = true;
  asio::post(executor_, [self = shared_from_this()] { self->signal_->cancel(); });
}

asio::awaitable<BodyStreamWriter::Batch> BodyStreamWriter::take() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      waiting_ = false;
      wakePosted_ = false;
      if (closed_) co_return Batch{{}, false, true};
      if (!queue_.empty() || ended_) {
        Batch batch;
        batch.pieces.reserve(queue_.size());
        for (auto& piece : queue_) batch.pieces.push_back(std::move(piece));
        queue_.clear();
        batch.ended = ended_;
        finished_ = ended_;
        co_return batch;
      }
      waiting_ = true;
    }
    co_await signal_->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void BodyStreamWriter::close() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || finished_) return;
    closed_ = true;
    // Freed now rather than when the last owner lets go: a stalled client's backlog can
    // be large.
    std::deque<std::string>().swap(queue_);
    handler = std::move(onClose_);
    onClose_ = nullptr;
    onShutdown_ = nullptr;
    wake();
  }
  if (handler) handler();
}

void BodyStreamWriter::shutdown() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (shutdownAsked_ || ended_ || closed_) return;
    shutdownAsked_ = true;
    handler = std::move(onShutdown_);
    onShutdown_ = nullptr;
  }
  if (handler) handler();
}

}  // namespace velkora::http
