#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "halvex/lm/Tool.h"

namespace halvex::lm {

// A tool called by the model during a turn failed; the turn ends with this.
// Carries the tool and its own error, which callers inspect by type with
// underlyingErrorAs<E>(). Plain value.
class ToolCallError : public std::exception {
 public:
  ToolCallError(std::shared_ptr<Tool> tool, std::exception_ptr underlyingError);

  const std::shared_ptr<Tool>& tool() const noexcept { return tool_; }
  const std::string& toolName() const noexcept { return toolName_; }
  const std::exception_ptr& underlyingError() const noexcept { return underlyingError_; }

  // A copy of the underlying error when it is an E (or derived from E).
  template <class E>
  std::optional<E> underlyingErrorAs() const {
    try {
      std::rethrow_exception(underlyingError_);
    } catch (const E& error) {
      return error;
    } catch (...) {
    }
    return std::nullopt;
  }

  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::shared_ptr<Tool> tool_;
  std::string toolName_;
  std::exception_ptr underlyingError_;
  std::string text_;
};

}  // namespace halvex::lm
