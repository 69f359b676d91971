#pragma once

#include <exception>
#include <memory>
#include <string>

#include "halvex/calc/CompoundingCalculatorInput.h"

namespace halvex {

// The compounding calculation tool's failure: the engine gave no result for
// the input. Carries a message and the input given to the engine. Has no text
// of its own: what() is the generic description.
class CompoundingCalculationError : public std::exception {
 public:
  enum class Case { UnknownError };

  static CompoundingCalculationError UnknownError(std::string message,
                                                  CompoundingCalculatorInput input) {
    return CompoundingCalculationError(Case::UnknownError, std::move(message), std::move(input));
  }

  Case errorCase() const noexcept { return case_; }
  const std::string& message() const noexcept { return message_; }
  const CompoundingCalculatorInput& input() const noexcept { return input_; }
  const char* what() const noexcept override;

 private:
  CompoundingCalculationError(Case errorCase, std::string message, CompoundingCalculatorInput input)
      : case_(errorCase), message_(std::move(message)), input_(std::move(input)) {}

  Case case_;
  std::string message_;
  CompoundingCalculatorInput input_;
};

}  // namespace halvex
