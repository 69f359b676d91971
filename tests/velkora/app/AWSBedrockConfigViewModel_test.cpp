/*
 * Checks when a settings panel's view model writes to the settings file or to the credential
 * store, with no widget involved. The fixture builds a context around a settings text, loads the
 * module on the loop's thread, then loads the view model and snapshots the file. A change just
 * raises a handler request, which the fixture counts; the test then runs the handlers itself and
 * compares the file with the snapshot and the store with the expected key.
 */
#include "velkora/app/AWSBedrockConfigViewModel.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <functional>

#include "tests/velkora/app/AppTestContext.h"
#include "tests/velkora/app/MemorySecretStore.h"

namespace velkora::app {
namespace {

using testing::MemorySecretStore;
using testing::waitFor;

// The panel's rules without a widget: the test plays the event loop's part by running
// the change handlers when the view model asks for it.
class AWSBedrockConfigViewModelTest : public ::testing::Test {
 protected:
  void load(const std::string& settings) {
    // The earlier run's context ends first: it takes the standard settings store with it.
    vm.reset();
    // The module goes after the view model that was given it and before the context whose loop it
    // was loaded on.
    module.reset();
    // Assigning the new context straight over the old one would build the new one first; the old
    // destructor would then set the standard settings back to null under the new run.
    app.reset();
    app = std::make_unique<testing::AppTestContext>(settings);
    AWSBedrockModule::Dependencies dependencies;
    dependencies.makeClient = [](auto, auto, auto, auto) {
      return std::shared_ptr<bedrock::BedrockClient>();
    };
    // The lambda copies the shared pointer, so repeated loads in one test see the same store, with
    // its secrets and its write count carried over.
    dependencies.makeSecretStore = [store = store] {
      return halvex::SecretStoreChoice{store, std::nullopt};
    };
    module = std::make_shared<AWSBedrockModule>(dependencies);
    // The coroutine runs on the loop's thread; get() blocks here until the module has loaded and
    // rethrows an exception if loading threw one.
    boost::asio::co_spawn(app->context.loop, module->onModuleLoad(), boost::asio::use_future).get();
    // The callback counts and does not run the handlers, which lets a test look at the state
    // between a change and its handling.
    vm = std::make_unique<AWSBedrockConfigViewModel>(module, app->context,
                                                     [this] { ++handlerRequests; });
    bool loaded = false;
    vm->load([&] { loaded = true; });
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    // Taken after loading, so later comparisons are with the file as loading left it, not with the
    // text passed in.
    saved = app->savedSettings();
  }
  // Runs the handlers asked for, then lets the writes they started finish.
  void handle() {
    vm->runChangeHandlers();
    // An empty coroutine serves as a fence: one thread runs the loop, so work queued earlier gets
    // its turn before this completes. Events are processed afterwards to deliver results posted
    // back to the UI thread.
    boost::asio::co_spawn(
        app->context.loop, []() -> boost::asio::awaitable<void> { co_return; }(),
        boost::asio::use_future)
        .get();
    QCoreApplication::processEvents();
  }

  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::unique_ptr<testing::AppTestContext> app;
  std::shared_ptr<AWSBedrockModule> module;
  std::unique_ptr<AWSBedrockConfigViewModel> vm;
  std::string saved;
  // Not reset by load(), so compare it with a value read just before the change.
  int handlerRequests = 0;
};

TEST_F(AWSBedrockConfigViewModelTest, LoadingShowsTheSettingsAndWritesBackOnlyTheChosenApiKey) {
  load(R"({"AWSBedrockModule":{"authMethod":"Profile","profileName":"work","region":"eu-west-1",)"
       R"("model":"anthropic.claude-sonnet-4-20250514-v1:0"}})");
  EXPECT_TRUE(vm->isLoaded());
  EXPECT_EQ(vm->profileName(), "work");
  EXPECT_EQ(vm->regionName(), "eu-west-1");
  EXPECT_EQ(vm->selectedModelId(), "anthropic.claude-sonnet-4-20250514-v1:0");
  EXPECT_EQ(vm->models().size(), 14u);
  handle();
  EXPECT_EQ(app->savedSettings(), saved);
  EXPECT_EQ(store->writes, 0);

  load(R"({"AWSBedrockModule":{"authMethod":"API Key","region":"us-east-1","APIKey":"legacy"}})");
  EXPECT_EQ(vm->authMethod(), AWSAuthMethod::apiKey);
  EXPECT_EQ(vm->accessKey(), "legacy");
  handle();
  EXPECT_EQ(store->key(), "legacy");
  // The count spans both loads: 0 after the profile run, then 1 for handing over the legacy key.
  EXPECT_EQ(store->writes, 1);
}

TEST_F(AWSBedrockConfigViewModelTest, EachChangeWritesItsOwnSettingOnlyWhileItsRowIsShown) {
  struct Case {
    const char* what;
    AWSAuthMethod choice;
    std::function<void(AWSBedrockConfigViewModel&)> change;
    const char* savedText;  // in the settings file afterwards, or null for no change
    const char* storedKey;  // in the credential store afterwards, or null for none
  };
  const std::vector<Case> cases{
      {"region", AWSAuthMethod::profile, [](auto& m) { m.setRegionName("ap-south-1"); },
       R"("region":"ap-south-1")", nullptr},
      {"profile name", AWSAuthMethod::profile, [](auto& m) { m.setProfileName("dev"); },
       R"("profileName":"dev")", nullptr},
      {"profile name, API key shown", AWSAuthMethod::apiKey,
       [](auto& m) { m.setProfileName("dev"); }, nullptr, nullptr},
      {"API key", AWSAuthMethod::apiKey, [](auto& m) { m.setAccessKey("sk-9"); }, nullptr, "sk-9"},
      {"API key, profile shown", AWSAuthMethod::profile, [](auto& m) { m.setAccessKey("sk-9"); },
       nullptr, nullptr},
      {"choice", AWSAuthMethod::profile, [](auto& m) { m.setAuthMethod(AWSAuthMethod::apiKey); },
       R"("authMethod":"API Key")", nullptr},
      {"model", AWSAuthMethod::profile,
       [](auto& m) { m.setSelectedModelId("anthropic.claude-sonnet-4-20250514-v1:0"); }, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store outlives the case. Without this, "sk-9" from the API key case would still be there
    // in the next one, which expects no key.
    store->secrets.clear();
    load(std::string(R"({"AWSBedrockModule":{"authMethod":")") + std::string(rawValue(c.choice)) +
         R"(","profileName":"","region":"eu-west-1"}})");
    // One request is expected even where nothing gets written, as for the model or a field whose
    // row is hidden.
    const int before = handlerRequests;
    c.change(*vm);
    EXPECT_EQ(handlerRequests, before + 1);
    // Nothing is written before the handlers run.
    EXPECT_EQ(app->savedSettings(), saved);
    handle();
    if (c.savedText != nullptr) {
      EXPECT_NE(app->savedSettings().find(c.savedText), std::string::npos) << app->savedSettings();
    } else {
      EXPECT_EQ(app->savedSettings(), saved);
    }
    EXPECT_EQ(store->key(), c.storedKey ? std::optional<std::string>(c.storedKey) : std::nullopt);
    // The key never reaches the settings file.
    EXPECT_EQ(app->savedSettings().find("sk-9"), std::string::npos);
  }
}

}  // namespace
}  // namespace velkora::app
