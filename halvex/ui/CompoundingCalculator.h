#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <string>

#include "halvex/calc/HXCalculator.h"
#include "halvex/core/MainExecutor.h"

namespace halvex {

// The library's ready-made calculator: a CompoundingDisplay over a new
// CompoundingCalculatorViewModel, and no keyboard. `main` and
// `engineExecutor` are the view model's (see there) and must outlive it.
class CompoundingCalculator : public HXCalculator {
 public:
  CompoundingCalculator(std::string title, std::string systemImage, MainExecutor& main,
                        boost::asio::any_io_executor engineExecutor);
};

}  // namespace halvex
