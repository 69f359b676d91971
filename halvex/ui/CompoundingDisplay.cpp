/*
 * Builds a parentless form over whichever view model is set now.
 */
#include "halvex/ui/CompoundingDisplay.h"

#include "halvex/ui/CompoundingCalculatorView.h"

namespace halvex {

QWidget* CompoundingDisplay::view() { return new CompoundingCalculatorView(vm_); }

}  // namespace halvex
