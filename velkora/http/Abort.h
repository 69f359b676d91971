#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "velkora/http/ErrorResponse.h"

namespace velkora::http {

// Thrown by a handler (or the framework) to answer with a given status and message in
// the OpenAI error form. Value type.
class Abort : public std::runtime_error {
 public:
  Abort(boost::beast::http::status status, std::string message, std::string type = "",
        std::optional<std::string> code = std::nullopt)
      : std::runtime_error(message),
        response_{status, std::move(message), std::move(type), std::nullopt, std::move(code)} {}

  boost::beast::http::status status() const { return response_.status; }
  const ErrorResponse& errorResponse() const { return response_; }

 private:
  ErrorResponse response_;
};

}  // namespace velkora::http
