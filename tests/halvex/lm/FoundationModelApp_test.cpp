/*
 * Checks which agent an app treats as the active one. An app built without agents has none; one
 * built with two reports the first as active after startRequest(), and reset() then empties the
 * list and leaves no active agent. Both agents are built without tools and share one scripted
 * model that is given no steps.
 */
#include "halvex/lm/FoundationModelApp.h"

#include <gtest/gtest.h>

#include "halvex/lm/LMCalculatorAgent.h"
#include "tests/support/ScriptedLanguageModel.h"

namespace halvex {
namespace {

TEST(FoundationModelAppTest, TheActiveAgentIsTheFirstUntilReset) {
  EXPECT_EQ(FoundationModelApp().getActiveAgent(), nullptr);

  auto model = std::make_shared<testing::ScriptedLanguageModel>();
  auto first =
      std::make_shared<LMCalculatorAgent>(std::vector<std::shared_ptr<LMSessionTool>>{}, model);
  auto second =
      std::make_shared<LMCalculatorAgent>(std::vector<std::shared_ptr<LMSessionTool>>{}, model);
  FoundationModelApp app({first, second});
  app.startRequest();
  EXPECT_EQ(app.getActiveAgent(), first);
  EXPECT_EQ(app.agents().size(), 2u);

  app.reset();
  EXPECT_EQ(app.getActiveAgent(), nullptr);
  EXPECT_TRUE(app.agents().empty());
}

}  // namespace
}  // namespace halvex
