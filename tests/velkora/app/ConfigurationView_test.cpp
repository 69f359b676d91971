/*
 * Checks the main configuration screen: the version text in its footer, and the panels that
 * registered modules contribute above the console. Modules are added to a manager, a view model is
 * made over it, and the view builds one row per offered panel. The tests vary which modules are
 * registered and whether the panels were filled before the view existed.
 */
#include "velkora/app/ConfigurationView.h"

#include <gtest/gtest.h>

#include <QMainWindow>

#include "tests/velkora/app/AppTestContext.h"
#include "velkora/Version.h"
#include "velkora/app/AWSBedrockConfigView.h"
#include "velkora/app/VersionText.h"
#include "velkora/app/WebServerConfigView.h"
#include "velkora/gateway/AWSBedrockModule.h"
#include "velkora/openai/OpenAIRouteModule.h"
#include "velkora/server/WebServerModule.h"

namespace velkora::app {
namespace {

using testing::waitFor;

// The en dash replaces a missing part on its own, so the "v" and the parentheses stay in all four
// combinations.
TEST(VersionTextTest, ShortVersionAndBuildWithAnEnDashForEachMissingValue) {
  EXPECT_EQ(versionText("1.2", "7"), "v1.2 (7)");
  EXPECT_EQ(versionText("1.0", std::nullopt), "v1.0 (\u2013)");
  EXPECT_EQ(versionText(std::nullopt, "7"), "v\u2013 (7)");
  EXPECT_EQ(versionText(std::nullopt, std::nullopt), "v\u2013 (\u2013)");
  EXPECT_EQ(applicationVersionText(), std::string("v") + kVersion + " (" + kBuildNumber + ")");
}

class ConfigurationViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<ConfigurationViewModel> makeViewModel() {
    return std::make_unique<ConfigurationViewModel>(manager, AppendableLogManager::make(),
                                                    app.context);
  }

  // Declared before the manager, so the context outlives the modules the manager holds.
  testing::AppTestContext app;
  std::shared_ptr<halvex::HXModuleManager> manager = std::make_shared<halvex::HXModuleManager>();
};

TEST_F(ConfigurationViewTest, PanelsInRegistrationOrderOnceThenConsoleAndFooter) {
  manager->addModule(std::make_shared<WebServerModule>());
  manager->addModule(std::make_shared<OpenAIRouteModule>());  // offers no panel
  manager->addModule(std::make_shared<AWSBedrockModule>());
  auto vm = makeViewModel();
  QMainWindow window;
  // The window owns the view as its child. It is declared after the view model, so it is destroyed
  // first and the view never outlives the model it refers to.
  auto* view = new ConfigurationView(*vm, &window);
  window.setCentralWidget(view);
  window.show();

  // Three modules are registered but one offers no panel, which leaves two entries.
  ASSERT_EQ(vm->confiViews().size(), 2u);
  EXPECT_NE(vm->confiViews()[0].id, vm->confiViews()[1].id);
  auto rows = view->panelRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_NE(rows[0]->findChild<WebServerConfigView*>(), nullptr);
  EXPECT_NE(rows[1]->findChild<AWSBedrockConfigView*>(), nullptr);
  // The test sets no title itself, so this one comes from the view placed in the window.
  EXPECT_EQ(window.windowTitle(), "Velkora by Quorvane");
  EXPECT_EQ(view->footer()->text().toStdString(), applicationVersionText());
  EXPECT_TRUE(view->console()->isVisible());
  EXPECT_GE(view->console()->minimumHeight(), 150);

  // Shown again: the list was filled once and stays as it is.
  window.hide();
  window.show();
  EXPECT_EQ(vm->confiViews().size(), 2u);
  // Compares widget pointers, so rows rebuilt with equal content would fail here.
  EXPECT_EQ(view->panelRows(), rows);

  // The window cannot be made smaller than its content's minimum.
  window.resize(10, 10);
  QCoreApplication::processEvents();
  EXPECT_GE(window.height(), view->minimumSizeHint().height());
}

TEST_F(ConfigurationViewTest, RegistryWithoutPanelsStillShowsConsoleAndFooter) {
  manager->addModule(std::make_shared<OpenAIRouteModule>());
  auto vm = makeViewModel();
  ConfigurationView view(*vm);
  view.show();
  EXPECT_TRUE(vm->confiViews().empty());
  EXPECT_TRUE(view.panelRows().empty());
  EXPECT_TRUE(view.console()->isVisible());
  EXPECT_TRUE(view.footer()->isVisible());
}

TEST_F(ConfigurationViewTest, AViewMadeAfterThePanelsWereFilledShowsThemAll) {
  manager->addModule(std::make_shared<WebServerModule>());
  manager->addModule(std::make_shared<AWSBedrockModule>());
  auto vm = makeViewModel();
  // The panels exist before the view does, so the view has to pick up the present list and cannot
  // rely on being told of additions.
  vm->loadConfigViews();
  ConfigurationView view(*vm);
  view.show();
  // Two rows, one per panel; filling the list again on showing would make four.
  EXPECT_EQ(view.panelRows().size(), 2);
}

}  // namespace
}  // namespace velkora::app
