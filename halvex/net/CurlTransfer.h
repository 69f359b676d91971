#pragma once

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string>

#include "halvex/net/Completion.h"
#include "halvex/net/HttpClient.h"
#include "halvex/net/HttpUrl.h"

namespace halvex::net {

// One libcurl easy handle with the request it sends and the state of its answer.
//
// Owned through shared_ptr by the engine (while libcurl runs it) and by the stream
// handed to the caller. Every member except the constructor is used only on the
// engine's strand; the completion handlers are invoked through post() on their own
// executors, never inline from inside a libcurl callback.
class CurlTransfer {
 public:
  enum class Mode { whole, stream };

  using WholeHandler = Completion<std::exception_ptr, HttpResponse>;
  // Receives the status and headers (the body stays empty).
  using HeadHandler = Completion<std::exception_ptr, HttpResponse>;
  using ReadHandler = Completion<std::exception_ptr, std::optional<std::string>>;

  // Throws HttpError(invalidRequest) for a request libcurl must not be given: one
  // checkRequest() refuses.
  CurlTransfer(HttpRequest request, Mode mode, const boost::asio::any_io_executor& strand);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* easy() const noexcept { return easy_; }
  const HttpRequest& request() const noexcept { return request_; }

  // A transfer that has already failed (cancelled before it started) answers at once.
  void setWholeHandler(WholeHandler handler);
  void setHeadHandler(HeadHandler handler);
  // Answers at once when a piece, the end or a failure is already known; otherwise
  // keeps the handler until one is. Returns true when the caller should resume a
  // transfer paused for a full buffer.
  bool read(ReadHandler handler);

  // libcurl's verdict, or an abort of ours; completes whatever handler is waiting.
  void finish(CURLcode code);
  void fail(HttpError error);
  bool finished() const noexcept { return finished_; }

  bool paused() const noexcept { return paused_; }
  std::chrono::steady_clock::time_point lastActivity() const noexcept { return lastActivity_; }
  void touch() noexcept { lastActivity_ = std::chrono::steady_clock::now(); }

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onPrerequest(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);

 private:
  void failWith(std::exception_ptr error);
  // False once the heads exceed their bounds (the transfer is then aborted).
  bool headerLine(std::string_view line);
  size_t body(std::string_view data);

  HttpRequest request_;
  HttpUrl url_;
  Mode mode_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};
  boost::asio::any_io_executor strand_;

  HttpResponse response_;
  bool headDone_ = false;
  bool switchedProtocols_ = false;  // a 101 ended the transfer
  size_t headBytes_ = 0;            // of every head so far
  size_t oneHeadBytes_ = 0;         // of the head being read
  int interimAnswers_ = 0;
  int attempts_ = 0;  // the times libcurl set out to write the request
  std::deque<std::string> pieces_;
  size_t buffered_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  std::exception_ptr error_;
  std::chrono::steady_clock::time_point lastActivity_;

  WholeHandler wholeHandler_;
  HeadHandler headHandler_;
  ReadHandler readHandler_;
};

}  // namespace halvex::net
