#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velkora::http {

// The producing side of one streamed response body. The framework makes one writer per
// streamed response and hands it to the response's start callback.
//
// Producer operations (write, end, isClosed, onClose) are thread-safe, callable from any
// thread, and never wait: pieces are queued without bound, so a slow client costs only
// its own queue's memory. Pieces leave in the order written, each as one HTTP chunk, as
// soon as the connection takes it. After end() or once the stream is closed (the client
// went away, or the application shut down) further writes are no-ops.
//
// Framework operations (take, close) are called by the connection that owns the stream;
// take() must run on the executor given at construction.
class BodyStreamWriter : public std::enable_shared_from_this<BodyStreamWriter> {
 public:
  explicit BodyStreamWriter(boost::asio::any_io_executor executor);

  BodyStreamWriter(const BodyStreamWriter&) = delete;
  BodyStreamWriter& operator=(const BodyStreamWriter&) = delete;

  // Queues one piece; an empty piece is ignored (an empty chunk would end the body).
  void write(std::string piece);
  // Ends the body once the queued pieces have left. Idempotent.
  void end();
  // True once the client went away or the application shut down.
  bool isClosed() const;
  // Calls `handler` once when the stream is closed before it ended normally; at once (on
  // the calling thread) when that already happened. Replaces an earlier handler. The
  // handler runs without the writer's lock held and may call the writer.
  void onClose(std::function<void()> handler);

  // What the connection takes in one go: every queued piece, and whether the body ended.
  struct Batch {
    std::vector<std::string> pieces;
    bool ended = false;   // end() was called and no piece remains after these
    bool closed = false;  // the stream was closed; nothing more will come
  };
  // Waits until something is queued, the body ended, or the stream was closed.
  boost::asio::awaitable<Batch> take();
  // Marks the stream closed, drops queued pieces and runs the close handler. Idempotent;
  // does nothing after the body ended and was fully taken.
  void close();

 private:
  void wake();

  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer signal_;  // touched only on executor_

  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool ended_ = false;
  bool closed_ = false;
  bool finished_ = false;  // the end was taken by the connection
  bool waiting_ = false;
  bool wakePosted_ = false;
  std::function<void()> onClose_;
};

}  // namespace velkora::http
