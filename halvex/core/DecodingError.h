#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {

// Input that could not be decoded into the expected record (JSON, settings,
// wire formats). The HTTP server answers it with 400 Bad Request.
class DecodingError : public std::runtime_error {
 public:
  enum class Kind {
    typeMismatch,   // a value of the wrong kind
    keyNotFound,    // a required member is missing
    valueNotFound,  // a required value is null
    dataCorrupted,  // not well-formed at all (not JSON, truncated, too deep, ...)
  };

  // `codingPath` names where the failure stands, outermost first, e.g.
  // {"messages", "Index 0", "content"}.
  DecodingError(Kind kind, std::vector<std::string> codingPath, std::string debugDescription);

  Kind kind() const noexcept { return kind_; }
  const std::vector<std::string>& codingPath() const noexcept { return codingPath_; }
  const std::string& debugDescription() const noexcept { return debugDescription_; }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string debugDescription_;
};

}  // namespace halvex
