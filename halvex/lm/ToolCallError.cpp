/*
 * Composes the message at construction, rethrowing the stored exception to read its text, so
 * what() only returns a finished string.
 */
#include "halvex/lm/ToolCallError.h"

namespace halvex::lm {

// The name is read from tool_, since the parameter is already moved from; tool_ must stay declared
// before toolName_.
ToolCallError::ToolCallError(std::shared_ptr<Tool> tool, std::exception_ptr underlyingError)
    : tool_(std::move(tool)),
      toolName_(tool_ ? tool_->name() : ""),
      underlyingError_(std::move(underlyingError)) {
  std::string cause = "unknown error";
  try {
    // Rethrowing a null pointer is undefined, so null keeps "unknown error", as do exceptions not
    // derived from std::exception.
    if (underlyingError_) std::rethrow_exception(underlyingError_);
  } catch (const std::exception& error) {
    cause = error.what();
  } catch (...) {
  }
  text_ = "The tool \"" + toolName_ + "\" failed: " + cause;
}

}  // namespace halvex::lm
