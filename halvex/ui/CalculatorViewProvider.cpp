/*
 * Builds a new CompoundViewButton at each view() call from the stored executors; it is given no
 * parent here, so the caller must settle its ownership.
 */
#include "halvex/ui/CalculatorViewProvider.h"

#include "halvex/ui/CompoundViewButton.h"

namespace halvex {

CalculatorViewProvider::CalculatorViewProvider(MainExecutor& main,
                                               boost::asio::any_io_executor engineExecutor)
    : main_(main), engineExecutor_(std::move(engineExecutor)) {}

QWidget* CalculatorViewProvider::view() const {
  return new CompoundViewButton(main_, engineExecutor_);
}

}  // namespace halvex
