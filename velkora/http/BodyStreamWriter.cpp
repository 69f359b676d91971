#include "velkora/http/BodyStreamWriter.h"

#include <malloc.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace velkora::http {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kLargeBacklog = 4 * 1024 * 1024;
}

// A producer that outlived its client's departure has made and freed more since; what it
// leaves behind is handed back too.
BodyStreamWriter::~BodyStreamWriter() {
  if (droppedLargeBacklog_) ::malloc_trim(0);
}

void BodyStreamWriter::write(std::string piece) {
  if (piece.empty()) return;
  std::lock_guard lock(mutex_);
  if (ended_ || closed_) return;
  queuedBytes_ += piece.size();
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
        queuedBytes_ = 0;
        batch.ended = ended_;
        finished_ = ended_;
        co_return batch;
      }
      waiting_ = true;
    }
    co_await signal_->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

bool BodyStreamWriter::ready() const {
  std::lock_guard lock(mutex_);
  return closed_ || ended_ || !queue_.empty();
}

void BodyStreamWriter::close(std::size_t abandonedBytes) {
  std::function<void()> handler;
  std::deque<std::string> dropped;
  std::size_t droppedBytes = 0;
  {
    std::lock_guard lock(mutex_);
    // An ended body is not closed, but the backlog the connection abandoned (its last
    // large batch never left) is handed back all the same.
    droppedBytes = abandonedBytes;
    if (!closed_ && !finished_) {
      closed_ = true;
      dropped.swap(queue_);
      droppedBytes += std::exchange(queuedBytes_, 0);
      handler = std::move(onClose_);
      onClose_ = nullptr;
      onShutdown_ = nullptr;
      wake();
    }
    if (droppedBytes >= kLargeBacklog) droppedLargeBacklog_ = true;
  }
  // Freed now rather than when the last owner lets go: a stalled client's backlog can be
  // large. The allocator keeps freed small pieces for reuse rather than giving them back
  // to the system, so after a large backlog it is asked to.
  dropped.clear();
  if (droppedBytes >= kLargeBacklog) ::malloc_trim(0);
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
