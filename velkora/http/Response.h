#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <string>

namespace velkora::http {

class BodyStreamWriter;

// What a handler answers: status, headers and either a whole body or a streamed body.
// Value type. Content-Length and Transfer-Encoding are set by the framework.
//
// A streamed body: setStreamBody(writer) makes the framework send the head (status and
// headers) with chunked transfer encoding, then every piece written to `writer` as one
// chunk (see BodyStreamWriter.h). The handler decides the status: it may wait until its
// producer knows whether the body can come at all, and answer a failure whole.
class Response {
 public:
  using Message = boost::beast::http::response<boost::beast::http::string_body>;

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

  void setStreamBody(std::shared_ptr<BodyStreamWriter> writer) {
    streamWriter_ = std::move(writer);
  }
  bool isStreamed() const { return static_cast<bool>(streamWriter_); }
  const std::shared_ptr<BodyStreamWriter>& streamWriter() const { return streamWriter_; }

  Message& message() { return message_; }
  const Message& message() const { return message_; }

 private:
  Message message_;
  std::shared_ptr<BodyStreamWriter> streamWriter_;
};

}  // namespace velkora::http
