/*
 * Checks that the debug view of a session tool shows a fixed sentence ending in the tool's own
 * name, using two tools with different names to prove it.
 */
#include "halvex/ui/LMSessionToolDebugView.h"

#include <gtest/gtest.h>

#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"

namespace halvex {
namespace {

TEST(LMSessionToolDebugViewTest, ShowsTheDefaultTextWithTheToolsName) {
  const LMSessionToolDebugView calculation(CompoundingCalcTool{});
  EXPECT_EQ(calculation.text(), "No debug view for Compounding calculator");
  const LMSessionToolDebugView mode(CompoundingIntentTool{});
  EXPECT_EQ(mode.text(), "No debug view for Compounding mode determination tool");
}

}  // namespace
}  // namespace halvex
