#pragma once

#include <exception>
#include <optional>
#include <string>

namespace halvex {

// A failure identified by a domain text and an integer code, with an optional
// human-readable description. Thrown by every component of the system for its
// own failures; callers compare domain and code, people read what().
class DomainError : public std::exception {
 public:
  DomainError(std::string domain, int code, std::optional<std::string> description = std::nullopt);

  const std::string& domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  const std::optional<std::string>& description() const noexcept { return description_; }

  // The description when there is one, else
  // "The operation couldn't be completed. (<domain> error <code>.)".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string domain_;
  int code_;
  std::optional<std::string> description_;
  std::string text_;
};

}  // namespace halvex
