#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velkora::http {

// One streamed response body: the only queue between whoever produces the body and the
// connection that sends it. A handler makes the writer, gives it to its producer and to
// the response (Response::setStreamBody), and may write before the head has gone out.
//
// Producer operations (write, end, isClosed, onClose, onShutdown) are thread-safe,
// callable from any thread, and never wait: pieces are queued without bound, so a slow
// client costs only its own queue's memory (and no more than the server's write deadline
// allows: a client that accepts no byte for that long is dropped and the queue freed).
// Pieces leave in the order written, each as one HTTP chunk, as soon as the connection
// takes it. After end() or once the stream is closed (the client went away or stalled,
// or the application shut down) further writes are no-ops.
//
// Framework operations (bind, take, close, shutdown) are called by the connection that
// sends the body; bind() comes first, and take() runs on the bound executor.
class BodyStreamWriter : public std::enable_shared_from_this<BodyStreamWriter> {
 public:
  BodyStreamWriter() = default;
  ~BodyStreamWriter();

  BodyStreamWriter(const BodyStreamWriter&) = delete;
  BodyStreamWriter& operator=(const BodyStreamWriter&) = delete;

  // Queues one piece; an empty piece is ignored (an empty chunk would end the body).
  void write(std::string piece);
  // Ends the body once the queued pieces have left. Idempotent.
  void end();
  // True once the stream was closed before it ended.
  bool isClosed() const;
  // Calls `handler` once when the stream is closed before it ended normally; at once (on
  // the calling thread) when that already happened. Replaces an earlier handler. The
  // handler runs without the writer's lock held and may call the writer.
  void onClose(std::function<void()> handler);
  // Calls `handler` once when the server, shutting down, asks the body to end soon: the
  // producer should write its last piece (an error event, say) and end(). The stream is
  // closed a little later whatever happens. Same rules as onClose().
  void onShutdown(std::function<void()> handler);

  // What the connection takes in one go: every queued piece, and whether the body ended.
  struct Batch {
    std::vector<std::string> pieces;
    bool ended = false;   // end() was called and no piece remains after these
    bool closed = false;  // the stream was closed; nothing more will come
  };
  // Ties the writer to the connection's executor; once, before take().
  void bind(boost::asio::any_io_executor executor);
  // Waits until something is queued, the body ended, or the stream was closed.
  boost::asio::awaitable<Batch> take();
  // True when take() would not wait.
  bool ready() const;
  // Marks the stream closed, drops queued pieces and runs the close handler. Idempotent;
  // does nothing after the body ended and was fully taken. `abandonedBytes`: what the
  // connection had taken but not sent (and has freed), counted with the dropped queue.
  void close(std::size_t abandonedBytes = 0);
  // Runs the shutdown handler, once. Does nothing after the body ended or was closed.
  void shutdown();

 private:
  void wake();

  std::optional<boost::asio::steady_timer> signal_;  // touched only on the bound executor

  mutable std::mutex mutex_;
  boost::asio::any_io_executor executor_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  bool finished_ = false;  // the end was taken by the connection
  bool shutdownAsked_ = false;
  bool droppedLargeBacklog_ = false;
  bool waiting_ = false;
  bool wakePosted_ = false;
  std::function<void()> onClose_;
  std::function<void()> onShutdown_;
};

}  // namespace velkora::http
