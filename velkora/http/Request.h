#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velkora::http {

// One incoming request with its body collected in full. Value type; handlers receive
// it by value and own it.
class Request {
 public:
  using Message = boost::beast::http::request<boost::beast::http::string_body>;

  Request() = default;
  explicit Request(Message message) : message_(std::move(message)) {}

  boost::beast::http::verb method() const { return message_.method(); }
  // The request target as sent, e.g. "/v1/models?x=1".
  std::string_view target() const { return message_.target(); }
  // The target without its query, e.g. "/v1/models".
  std::string_view path() const;
  const boost::beast::http::fields& headers() const { return message_.base(); }
  // The first value of the header, none when absent.
  std::optional<std::string_view> header(std::string_view name) const;
  const std::string& body() const { return message_.body(); }
  std::string& body() { return message_.body(); }

  const Message& message() const { return message_; }
  Message& message() { return message_; }

 private:
  Message message_;
};

}  // namespace velkora::http
