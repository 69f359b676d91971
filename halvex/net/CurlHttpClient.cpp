/*
 * Turns send and open into libcurl transfers that a coroutine awaits. Both build a CurlTransfer in
 * the caller's context, then post to the engine's strand, where the completion handler is
 * installed and the engine started. The transfer later posts that handler, which resumes the
 * coroutine with a response or an exception. For open this happens at the final head, and the
 * returned stream shares engine and transfer to fetch the body piece by piece.
 */
#include "halvex/net/CurlHttpClient.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace halvex::net {
namespace {

namespace asio = boost::asio;

// Whoever awaits may cancel from its own thread; the abort itself must run on
// the engine's strand like every other touch of libcurl.
template <typename Handler>
void abortOnCancellation(Handler& handler, const std::shared_ptr<CurlEngine>& engine,
                         const std::shared_ptr<CurlTransfer>& transfer) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  // The slot holds the transfer weakly, so a cancellation that arrives after the transfer is gone
  // finds nothing to abort.
  slot.assign([engine, weak = std::weak_ptr<CurlTransfer>(transfer)](asio::cancellation_type) {
    asio::post(engine->strand(), [engine, weak] {
      if (auto transfer = weak.lock()) {
        engine->abort(transfer, HttpError(HttpError::Kind::cancelled, "HTTP request cancelled"));
      }
    });
  });
}

// Allows one read at a time: the transfer has room for a single read handler.
class CurlHttpStream final : public HttpStream {
 public:
  CurlHttpStream(std::shared_ptr<CurlEngine> engine, std::shared_ptr<CurlTransfer> transfer,
                 HttpResponse head)
      : engine_(std::move(engine)), transfer_(std::move(transfer)), head_(std::move(head)) {}

  ~CurlHttpStream() override {
    // The lambda owns copies because the stream is gone when it runs; finished() is asked on the
    // strand, where it changes.
    asio::post(engine_->strand(), [engine = engine_, transfer = transfer_] {
      if (!transfer->finished()) {
        engine->abort(transfer, HttpError(HttpError::Kind::cancelled, "HTTP stream closed"));
      }
    });
  }

  const HttpResponse& head() const override { return head_; }

  asio::awaitable<std::optional<std::string>> read() override {
    auto initiation = [engine = engine_, transfer = transfer_](auto handler) {
      // Must precede the move of the handler below. Cancelling a read ends the whole transfer, not
      // just that read.
      abortOnCancellation(handler, engine, transfer);
      asio::post(engine->strand(), [engine, transfer, handler = std::move(handler)]() mutable {
        // True means this read emptied a buffer that had paused libcurl: with 1048576 bytes
        // waiting, the next piece is refused until resume() runs.
        if (transfer->read(CurlTransfer::ReadHandler(std::move(handler), engine->strand()))) {
          engine->resume(transfer);
        }
      });
    };
    auto piece =
        co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                      void(std::exception_ptr, std::optional<std::string>)>(
            std::move(initiation), asio::use_awaitable);
    // An empty optional marks the end of the body; a failure is thrown by the co_await, after
    // pieces already buffered have been handed out.
    co_return piece;
  }

 private:
  std::shared_ptr<CurlEngine> engine_;
  std::shared_ptr<CurlTransfer> transfer_;
  HttpResponse head_;
};

}  // namespace

CurlHttpClient::CurlHttpClient(asio::any_io_executor executor, IdleConnections idle)
    : engine_(std::make_shared<CurlEngine>(std::move(executor), idle == IdleConnections::watched)) {
}

CurlHttpClient::~CurlHttpClient() {
  // The posted copy keeps the engine alive until shutdown() has run.
  asio::post(engine_->strand(), [engine = engine_] { engine->shutdown(); });
}

// The initiations are named locals: g++ 12 destroys lambda temporaries inside a
// co_await expression twice.
asio::awaitable<HttpResponse> CurlHttpClient::send(HttpRequest request) {
  // A request the constructor refuses throws here, before anything is posted.
  auto transfer = std::make_shared<CurlTransfer>(std::move(request), CurlTransfer::Mode::whole,
                                                 engine_->strand());
  auto initiation = [engine = engine_, transfer](auto handler) {
    abortOnCancellation(handler, engine, transfer);
    asio::post(engine->strand(), [engine, transfer, handler = std::move(handler)]() mutable {
      // Set before start(), which can fail the transfer at once and needs a handler to tell.
      transfer->setWholeHandler(CurlTransfer::WholeHandler(std::move(handler), engine->strand()));
      engine->start(transfer);
    });
  };
  HttpResponse response = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                                        void(std::exception_ptr, HttpResponse)>(
      std::move(initiation), asio::use_awaitable);
  co_return response;
}

asio::awaitable<std::unique_ptr<HttpStream>> CurlHttpClient::open(HttpRequest request) {
  auto transfer = std::make_shared<CurlTransfer>(std::move(request), CurlTransfer::Mode::stream,
                                                 engine_->strand());
  auto initiation = [engine = engine_, transfer](auto handler) {
    abortOnCancellation(handler, engine, transfer);
    asio::post(engine->strand(), [engine, transfer, handler = std::move(handler)]() mutable {
      transfer->setHeadHandler(CurlTransfer::HeadHandler(std::move(handler), engine->strand()));
      engine->start(transfer);
    });
  };
  HttpResponse head = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                                    void(std::exception_ptr, HttpResponse)>(
      std::move(initiation), asio::use_awaitable);
  // Body pieces arriving before the first read wait in the transfer's buffer.
  std::unique_ptr<HttpStream> stream =
      std::make_unique<CurlHttpStream>(engine_, transfer, std::move(head));
  co_return stream;
}

}  // namespace halvex::net
