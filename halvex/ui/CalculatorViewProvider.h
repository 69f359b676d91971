#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "halvex/core/MainExecutor.h"
#include "halvex/ui/WidgetViewProvider.h"

namespace halvex {

// The view of the calculator attachment: a new CompoundViewButton on every
// call. Holds only what the calculator sheet's view model needs: `main` and
// `engineExecutor` must outlive the provider and every view it builds.
class CalculatorViewProvider final : public WidgetViewProvider {
 public:
  CalculatorViewProvider(MainExecutor& main, boost::asio::any_io_executor engineExecutor);

  QWidget* view() const override;

 private:
  MainExecutor& main_;
  boost::asio::any_io_executor engineExecutor_;
};

}  // namespace halvex
