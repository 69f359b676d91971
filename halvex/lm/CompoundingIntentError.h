#pragma once

#include <exception>
#include <string>

#include "halvex/lm/CompoundingIntentInput.h"

namespace halvex {

// The compounding-mode tool's refusal: a value the calculation needs is
// missing. Carries the message naming it and the arguments after the mode was
// settled. Has no text of its own: what() is the generic description.
class CompoundingIntentError : public std::exception {
 public:
  enum class Case { insufficientVariables };

  static CompoundingIntentError insufficientVariables(std::string message,
                                                      CompoundingIntentInput input) {
    return CompoundingIntentError(Case::insufficientVariables, std::move(message),
                                  std::move(input));
  }

  Case errorCase() const noexcept { return case_; }
  const std::string& message() const noexcept { return message_; }
  const CompoundingIntentInput& input() const noexcept { return input_; }
  const char* what() const noexcept override;

 private:
  CompoundingIntentError(Case errorCase, std::string message, CompoundingIntentInput input)
      : case_(errorCase), message_(std::move(message)), input_(std::move(input)) {}

  Case case_;
  std::string message_;
  CompoundingIntentInput input_;
};

}  // namespace halvex
