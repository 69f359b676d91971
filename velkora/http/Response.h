#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace velkora::http {

class BodyStreamWriter;

// What a handler answers: status, headers and either a whole body or a streamed body.
// Value type. Content-Length and Transfer-Encoding are set by the framework.
//
// A streamed body: setStreamBody(start) makes the framework send the head (status and
// headers) with chunked transfer encoding and call `start` once, on the connection's
// executor, with the stream's writer; every piece written to it leaves as one chunk.
// `start` must not block; it typically hands the writer to a producer.
class Response {
 public:
  using Message = boost::beast::http::response<boost::beast::http::string_body>;
  using StreamStart = std::function<void(std::shared_ptr<BodyStreamWriter>)>;

  explicit Response(boost::beast::http::status status = boost::beast::http::status::ok);

  static Response text(boost::beast::http::status status, std::string body,
                       std::string_view contentType = "text/plain; charset=utf-8");
  static Response json(boost::beast::http::status status, std::string body);

  boost::beast::http::status status() const { return message_.result(); }
  void setStatus(boost::beast::http::status status) { message_.result(status); }
  boost::beast::http::fields& headers() { return message_.base(); }
  const boost::beast::http::fields& headers() const { return message_.base(); }
  std::string& body() { return message_.body(); }
  const std::string& body() const { return message_.body(); }

  void setStreamBody(StreamStart start) { streamStart_ = std::move(start); }
  bool isStreamed() const { return static_cast<bool>(streamStart_); }
  const StreamStart& streamStart() const { return streamStart_; }

  Message& message() { return message_; }
  const Message& message() const { return message_; }

 private:
  Message message_;
  StreamStart streamStart_;
};

}  // namespace velkora::http
