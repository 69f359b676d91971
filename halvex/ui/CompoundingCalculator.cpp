/*
 * Puts a calculator together at construction: a fresh view model goes into a display, the display
 * into the base class, which itself is handed just the title and image.
 */
#include "halvex/ui/CompoundingCalculator.h"

#include <memory>

#include "halvex/calc/CompoundingCalculatorViewModel.h"
#include "halvex/ui/CompoundingDisplay.h"

namespace halvex {

CompoundingCalculator::CompoundingCalculator(std::string title, std::string systemImage,
                                             MainExecutor& main,
                                             boost::asio::any_io_executor engineExecutor)
    : HXCalculator(std::move(title), std::move(systemImage)) {
  setDisplay(std::make_shared<CompoundingDisplay>(
      std::make_shared<CompoundingCalculatorViewModel>(main, std::move(engineExecutor))));
}

}  // namespace halvex
