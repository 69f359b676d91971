/*
 * Gives tools without a debug view a placeholder text naming them.
 */
#include "halvex/lm/LMSessionTool.h"

namespace halvex {

std::string LMSessionTool::debugView() const { return "No debug view for " + name(); }

}  // namespace halvex
