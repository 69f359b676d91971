#include "halvex/lm/ToolCallError.h"

namespace halvex::lm {

ToolCallError::ToolCallError(std::string toolName, std::exception_ptr underlyingError)
    : toolName_(std::move(toolName)), underlyingError_(std::move(underlyingError)) {
  std::string cause = "unknown error";
  try {
    if (underlyingError_) std::rethrow_exception(underlyingError_);
  } catch (const std::exception& error) {
    cause = error.what();
  } catch (...) {
  }
  text_ = "The tool \"" + toolName_ + "\" failed: " + cause;
}

}  // namespace halvex::lm
