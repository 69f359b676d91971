#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "halvex/calc/HXCalculatorInput.h"
#include "halvex/calc/HXCalculatorOutput.h"

namespace halvex {

// A calculator engine: turns an input record into an output record.
// Implementations serialise their own state and may be awaited from any
// executor; the input is shared so that it outlives the coroutine.
class HXCalculatorEngine {
 public:
  virtual ~HXCalculatorEngine() = default;
  // The output, or none when the input asks for nothing the engine can give.
  // Throws halvex::DomainError when the input cannot be calculated.
  virtual boost::asio::awaitable<std::unique_ptr<HXCalculatorOutput>> calculate(
      std::shared_ptr<const HXCalculatorInput> input) = 0;
};

}  // namespace halvex
