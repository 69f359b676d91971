/*
 * Drives the real settings panel through its widgets and checks what reaches the settings file,
 * the credential store and the restart callback. The fixture loads the module on the loop's
 * thread, shows the view on the UI thread and waits until it reports itself loaded. Tests then
 * click or type, call settle() so that handlers and their writes finish, and read the results.
 * Layout and the restart question are checked on the same loaded view.
 */
#include "velkora/app/AWSBedrockConfigView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <atomic>
#include <map>
#include <mutex>

#include "tests/velkora/app/AppTestContext.h"
#include "tests/velkora/app/MemorySecretStore.h"

namespace velkora::app {
namespace {

using testing::MemorySecretStore;
using testing::waitFor;

class AWSBedrockConfigViewTest : public ::testing::Test {
 protected:
  // Call this once per test. A second call would build the new context before destroying the old
  // one, whose destructor sets the standard settings to null.
  void load(const std::string& settings) {
    app = std::make_unique<testing::AppTestContext>(settings);
    AWSBedrockModule::Dependencies dependencies;
    dependencies.makeClient = [this](auto, auto, auto, auto) {
      ++clientsMade;
      return std::shared_ptr<bedrock::BedrockClient>();
    };
    dependencies.makeSecretStore = [store = store] {
      return halvex::SecretStoreChoice{store, std::nullopt};
    };
    module = std::make_shared<AWSBedrockModule>(dependencies);
    boost::asio::co_spawn(app->context.loop, module->onModuleLoad(), boost::asio::use_future).get();
    view = std::make_unique<AWSBedrockConfigView>(module, app->context);
    view->show();
    ASSERT_TRUE(waitFor([&] { return view->isLoaded(); }));
  }
  // Lets every change handler and the writes they started finish.
  void settle() {
    // The order matters: the wait lets the UI thread run change handlers, which start writes on
    // the loop; the empty coroutine then queues behind those writes and its completion shows they
    // had their turn.
    QTest::qWait(50);
    boost::asio::co_spawn(
        app->context.loop, []() -> boost::asio::awaitable<void> { co_return; }(),
        boost::asio::use_future)
        .get();
  }

  // Members are destroyed in reverse order, so the view goes before the module, and both before
  // the context they were given.
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::unique_ptr<testing::AppTestContext> app;
  std::shared_ptr<AWSBedrockModule> module;
  std::unique_ptr<AWSBedrockConfigView> view;
  // Atomic because module code runs on the loop's thread while the test reads the count on its
  // own.
  std::atomic<int> clientsMade{0};
};

TEST_F(AWSBedrockConfigViewTest, FirstShowingShowsTheSettingsWithoutWritingThemBack) {
  const std::string saved =
      R"({"AWSBedrockModule":{"authMethod":"Profile","profileName":"work","region":"eu-west-1"}})";
  load(saved);
  EXPECT_EQ(view->profileNameField()->text(), "work");
  EXPECT_EQ(view->regionField()->text(), "eu-west-1");
  EXPECT_EQ(view->authMethod(), AWSAuthMethod::profile);
  EXPECT_TRUE(view->profileNameRow()->isVisible());
  EXPECT_FALSE(view->apiKeyRow()->isVisible());
  ASSERT_EQ(view->modelPicker()->count(), 14);
  // The settings name no model, so this is the default choice.
  EXPECT_EQ(view->modelPicker()->currentText(), "Claude Opus v4.5");
  EXPECT_EQ(view->selectedModelId(), "anthropic.claude-opus-4-5-20251101-v1:0");

  // Read after the first load, so the comparison below covers what the second showing might write.
  const std::string before = app->savedSettings();
  // A second showing reads the same values again: still nothing to write.
  view->hide();
  view->show();
  settle();
  EXPECT_EQ(app->savedSettings(), before);
  EXPECT_EQ(store->writes, 0);
}

TEST_F(AWSBedrockConfigViewTest, LoadedApiKeyIsHandedOverOnceMovingTheLegacySetting) {
  load(
      R"({"AWSBedrockModule":{"authMethod":"API Key","region":"us-east-1","APIKey":"legacy-key"}})");
  settle();
  EXPECT_EQ(store->key(), "legacy-key");
  EXPECT_EQ(store->writes, 1);
  EXPECT_EQ(app->savedSettings().find("legacy-key"), std::string::npos) << app->savedSettings();
  // The setting's name must be gone too, not just its value. The saved choice "API Key" has a
  // space and so does not match.
  EXPECT_EQ(app->savedSettings().find("APIKey"), std::string::npos);
  EXPECT_TRUE(view->apiKeyRow()->isVisible());
  EXPECT_FALSE(view->profileNameRow()->isVisible());
  // The echo mode masks the display, while text() still returns the real key.
  EXPECT_EQ(view->apiKeyField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(view->apiKeyField()->text(), "legacy-key");
}

TEST_F(AWSBedrockConfigViewTest, ChoosingApiKeyWritesTheChoiceAndTheTypedKeyGoesOnlyToTheStore) {
  load(R"({"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"us-west-2"}})");
  view->authButton(AWSAuthMethod::apiKey)->click();
  settle();
  EXPECT_NE(app->savedSettings().find(R"("authMethod":"API Key")"), std::string::npos)
      << app->savedSettings();
  EXPECT_TRUE(view->apiKeyRow()->isVisible());
  EXPECT_FALSE(view->profileNameRow()->isVisible());

  QTest::keyClicks(view->apiKeyField(), "sk-123");
  settle();
  EXPECT_EQ(store->key(), "sk-123");
  EXPECT_EQ(store->writes, 6);  // one write per keystroke, the last one wins
  // Searching for a prefix of the key also catches an intermediate write such as "sk-12".
  EXPECT_EQ(app->savedSettings().find("sk-1"), std::string::npos) << app->savedSettings();
}

TEST_F(AWSBedrockConfigViewTest, TypedRegionAndProfileAreSavedPerChangeAndTheClientIsKept) {
  load(R"({"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"eu-west-1"}})");
  // The key lands at the end of the loaded text, turning "eu-west-1" into "eu-west-1x".
  QTest::keyClicks(view->regionField(), "x");
  QTest::keyClicks(view->profileNameField(), "dev");
  settle();
  const std::string saved = app->savedSettings();
  EXPECT_NE(saved.find(R"("region":"eu-west-1x")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("profileName":"dev")"), std::string::npos) << saved;
  EXPECT_EQ(clientsMade, 1);  // the running client changes only with a restart
  EXPECT_EQ(store->writes, 0);
}

TEST_F(AWSBedrockConfigViewTest, ChoosingAnotherModelWritesNothing) {
  load(R"({"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"eu-west-1"}})");
  const std::string before = app->savedSettings();
  const int other = view->modelPicker()->findText("Claude Sonnet v4");
  // findText() gives -1 when no entry matches, and the test must stop before using that as an
  // index.
  ASSERT_GE(other, 0);
  view->modelPicker()->setCurrentIndex(other);
  // Qt emits activated() for a user's choice, not for setCurrentIndex(), so the test emits it to
  // stand for the click.
  emit view->modelPicker()->activated(other);
  settle();
  EXPECT_EQ(view->selectedModelId(), view->modelPicker()->itemData(other).toString());
  EXPECT_EQ(app->savedSettings(), before);
}

TEST_F(AWSBedrockConfigViewTest, ControlsStartInOneColumnClearOfTheirLabels) {
  load(R"({"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"eu-west-1"}})");
  // The positions below mean something only after the layout has run at this size, hence the event
  // processing that follows.
  view->resize(700, view->sizeHint().height());
  QApplication::processEvents();
  // Positions are mapped into the view because x() is relative to a widget's own parent, and these
  // may differ.
  const auto left = [&](QWidget* widget) { return widget->mapTo(view.get(), QPoint(0, 0)).x(); };
  const int column = left(view->regionField());
  for (QWidget* control : {static_cast<QWidget*>(view->authButton(AWSAuthMethod::profile)),
                           static_cast<QWidget*>(view->profileNameField()),
                           static_cast<QWidget*>(view->modelPicker())}) {
    EXPECT_EQ(left(control), column) << control->metaObject()->className();
  }
  // Every label ends well before the column.
  for (QLabel* label : view->findChildren<QLabel*>()) {
    // Skips hidden labels, the restart note and the title, since these do not have to end before
    // the column.
    if (!label->isVisibleTo(view.get()) || label->text().startsWith("Restart") ||
        label->text() == "AWS Bedrock") {
      continue;
    }
    // Measures the text, not the label widget, which a layout may stretch up to the column. With
    // the column at 150, a label at 20 whose text is 124 wide ends at 144 and just passes with a
    // gap of 6.
    const int textEnd = left(label) + label->fontMetrics().horizontalAdvance(label->text());
    EXPECT_GE(column - textEnd, 6) << label->text().toStdString();
  }
}

TEST_F(AWSBedrockConfigViewTest, RestartAsksFirstAndOnlyOkRestarts) {
  load(R"({"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"eu-west-1"}})");
  view->restartButton()->click();
  ASSERT_NE(view->restartAlert(), nullptr);
  EXPECT_EQ(view->restartAlert()->windowTitle(), "Confirm Restart");
  EXPECT_EQ(view->restartAlert()->text(),
            "Are you sure you want to restart the application? All unsaved changes will be lost.");
  view->restartAlert()->button(QMessageBox::Cancel)->click();
  // The alert may go away only once events run, and it must be gone before the second click so
  // that the next check sees a new one.
  EXPECT_TRUE(waitFor([&] { return view->restartAlert() == nullptr; }));
  EXPECT_EQ(app->restarts, 0);

  view->restartButton()->click();
  ASSERT_NE(view->restartAlert(), nullptr);
  view->restartAlert()->button(QMessageBox::Ok)->click();
  // Checked without processing events: the callback has to run within the click. The context's
  // callback counts instead of restarting anything.
  EXPECT_EQ(app->restarts, 1);
}

}  // namespace
}  // namespace velkora::app
