/*
 * Drives AWSBedrockModule through its settings, its secret store and its client factory, with each
 * of these supplied by the fixture. A test saves settings, makes a module, runs its coroutines on
 * the fixture's event loop and then looks at what was recorded: client requests, log entries,
 * console output, saved settings and stored secrets. Settings must be saved before onModuleLoad,
 * which reads them and creates the client. After each test the fixture searches the output, the
 * log and the settings file for secrets.
 */
#include "velkora/gateway/AWSBedrockModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "halvex/core/DomainError.h"
#include "halvex/core/UserDefaults.h"
#include "halvex/net/HttpClient.h"
#include "tests/support/EventLoopThread.h"
#include "tests/support/FakeBedrockProcess.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "velkora/bedrock/BedrockError.h"
#include "velkora/log/AppendableLogManager.h"

namespace velkora {
namespace {

using halvex::AnySendable;
using halvex::PropertyListDictionary;
using halvex::PropertyListValue;

// Three different keys, so that a test can tell which copy the module used.
constexpr char kLegacyKey[] = "ABSKbGVnYWN5LWtleS1pbi1zZXR0aW5ncw==";
constexpr char kStoredKey[] = "ABSKc3RvcmVkLWluLXRoZS1rZXlyaW5n";
constexpr char kNewKey[] = "ABSKbmV3LWtleS1mcm9tLXRoZS1wYW5lbA==";

// An in-memory secret store that can refuse on demand.
class MemorySecretStore final : public halvex::SecretStore {
 public:
  // An unknown account gives nullopt, while a stored empty string comes back as an empty string.
  // The module treats the two differently, so the store must keep them apart.
  std::optional<std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (failReads) throw halvex::SecretStoreError("Could not read the test store");
    auto found = secrets.find(account);
    return found == secrets.end() ? std::nullopt : std::optional(found->second);
  }
  void write(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    // Throws before the assignment, so a refused write leaves the earlier secret in place.
    if (failWrites) throw halvex::SecretStoreError("Could not write the test store");
    secrets[account] = secret;
  }
  void remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    secrets.erase(account);
  }

  std::map<std::string, std::string> secrets;
  bool failReads = false;
  bool failWrites = false;

 private:
  std::mutex mutex_;
};

// The arguments of one client creation. An empty optional and an optional holding "" are different
// results here: the first means that the value was not passed at all.
struct ClientRequest {
  std::optional<std::string> apiKey;
  std::optional<std::string> profileName;
  std::string region;
};

class AWSBedrockModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_shared<halvex::UserDefaults>(dir_.path() / "velkora" / "defaults.json");
    // The module works with the process-wide standard defaults, so the test's own file has to be
    // in place before a module loads. TearDown takes it out again, or the next user would get
    // settings from a directory that is gone.
    halvex::UserDefaults::setStandard(defaults_);
  }

  void TearDown() override {
    // No secret may reach the console, the log store or the settings file.
    std::string everything = output_.str();
    for (const auto& entry : log_->entries()) everything += entry.message + "\n";
    std::ifstream settings(defaults_->path());
    everything += std::string(std::istreambuf_iterator<char>(settings), {});
    // The legacy key is left out of the search, because several tests put it in the settings file
    // themselves and some expect it to stay there.
    for (const char* secret : {kStoredKey, kNewKey}) {
      EXPECT_EQ(everything.find(secret), std::string::npos) << "a secret leaked";
    }
    halvex::UserDefaults::setStandard(nullptr);
  }

  // A module whose clients are recorded (and made over an endpoint nothing answers
  // on, unless `endpoint` is given).
  std::shared_ptr<AWSBedrockModule> makeModule(std::string endpoint = "http://127.0.0.1:9") {
    // The functions below capture the fixture by pointer and run later, when the module loads, so
    // a module must not be loaded once its fixture is gone. The endpoint is captured by value
    // because it is a parameter of this call.
    AWSBedrockModule::Dependencies dependencies;
    dependencies.output = &output_;
    dependencies.makeSecretStore = [this] {
      // Counted so that tests can check when the store is chosen, and that it is chosen once.
      ++storeChoices_;
      return halvex::SecretStoreChoice{store_, storeWarning_};
    };
    dependencies.makeClient =
        [this, endpoint](std::optional<std::string> apiKey, std::optional<std::string> profileName,
                         std::string region, boost::asio::any_io_executor executor) {
          // Recorded before the possible failure, so a refused creation still shows up in
          // requests_.
          requests_.push_back({apiKey, profileName, region});
          if (failClient_)
            throw halvex::DomainError("AWSCredentials", 1,
                                      "The config profile (nope) could not be found");
          bedrock::BedrockRuntimeConfig config;
          // A client with an API key gets us-east-1 whatever region was passed, while a profile
          // client keeps the region it was given.
          config.region = apiKey ? "us-east-1" : region;
          config.endpoint = endpoint;
          // Profile clients get an empty key as well, so no AWS profile has to exist on the
          // machine that runs the tests.
          config.auth = bedrock::BedrockApiKey{apiKey.value_or("")};
          bedrock::BedrockClient::Options options;
          options.output = &output_;
          return std::make_shared<bedrock::BedrockClient>(
              std::make_shared<bedrock::BedrockRuntimeClient>(
                  config, halvex::net::HttpClient::make(executor)),
              options);
        };
    auto module = std::make_shared<AWSBedrockModule>(std::move(dependencies));
    // Attached before the module is handed out, so the entries of its first load are caught too.
    loop_.run(module->setLogManager(log_));
    return module;
  }

  void save(PropertyListDictionary settings) {
    defaults_->set("AWSBedrockModule", std::move(settings));
  }
  std::optional<PropertyListDictionary> saved() const {
    return defaults_->dictionary("AWSBedrockModule");
  }

  // Puts level, source and message on one line, for example "info AWSBedrock Bedrock client
  // initialized.", so a test can compare the whole log, order included, with a list of strings.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : log_->entries()) {
      lines.push_back(std::string(rawValue(entry.level)) + " " + entry.source + " " +
                      entry.message);
    }
    return lines;
  }

  // Members are destroyed in reverse order: loop_ goes first, while the store, the log and the
  // output that its coroutines use still exist, and the directory goes last.
  halvex::testing::TempDir dir_;
  std::shared_ptr<halvex::UserDefaults> defaults_;
  std::shared_ptr<AppendableLogManager> log_ = AppendableLogManager::make();
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  std::optional<std::string> storeWarning_;
  int storeChoices_ = 0;
  std::vector<ClientRequest> requests_;
  bool failClient_ = false;
  std::ostringstream output_;
  bedrock::testing::EventLoopThread loop_;
};

// With nothing saved, loading fills the live configuration with three defaults and leaves the
// settings file alone. The getters do not show those defaults before the load: the region is still
// empty then.
TEST_F(AWSBedrockModuleTest, FirstLoadPlacesTheDefaultsWithoutSavingThem) {
  auto module = makeModule();
  EXPECT_EQ(loop_.run(module->getAuthMethod()), AWSAuthMethod::profile) << "before the first load";
  EXPECT_EQ(loop_.run(module->getRegion()), "");
  loop_.run(module->onModuleLoad());

  const auto entries = module->configuration()->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at("authMethod").asString(), "Profile");
  EXPECT_EQ(entries.at("profileName").asString(), "");
  EXPECT_EQ(entries.at("region").asString(), "us-west-2");
  EXPECT_FALSE(saved().has_value()) << "the defaults are not saved";
  EXPECT_FALSE(defaults_->object("AWSBedrockModule").has_value());

  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].apiKey, std::nullopt);
  // The default profile name is passed on as an empty string, not left out, whereas the API key is
  // left out altogether.
  EXPECT_EQ(requests_[0].profileName, "");
  EXPECT_EQ(requests_[0].region, "us-west-2");
  EXPECT_NE(module->bedrockClient(), nullptr);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"info AWSBedrock Bedrock client initialized."}));
  EXPECT_EQ(loop_.run(module->getModel()), std::nullopt);
  EXPECT_EQ(storeChoices_, 0) << "profile users never touch the secret store";
}

// The method's name must match exactly: "api key" and "API KEY" are not "API Key", and a number is
// not text. Settings that exist but lack authMethod do not get the default, which applies when
// nothing is saved at all. In each case loading succeeds quietly and the missing client shows up
// at the first chat.
TEST_F(AWSBedrockModuleTest, UnusableAuthenticationChoiceLeavesNoClientAndLogsNothing) {
  const std::vector<PropertyListDictionary> cases = {
      {{"authMethod", "api key"}, {"region", "eu-west-1"}},
      {{"authMethod", "API KEY"}},
      {{"authMethod", "Token"}},
      {{"authMethod", PropertyListValue(std::int64_t{1})}},
      {{"profileName", "dev"}, {"region", "eu-west-1"}},  // not empty, but no authMethod
  };
  for (const auto& settings : cases) {
    // The fixture is shared by all the cases, so what an earlier one recorded has to go first.
    requests_.clear();
    log_->clear();
    save(settings);
    auto module = makeModule();
    loop_.run(module->onModuleLoad());
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(module->bedrockClient(), nullptr);
    EXPECT_TRUE(log_->entries().empty());
    EXPECT_NE(module->configuration(), nullptr) << "the live settings are always set";
    // Caught by hand, since the domain, code and message are checked as well as the type. Without
    // the ADD_FAILURE a chat that did not throw would pass unnoticed.
    try {
      loop_.run(module->chat("anthropic.claude-v2", "", "hi"));
      ADD_FAILURE() << "chat without a client";
    } catch (const BedrockClientNotFoundError& error) {
      EXPECT_EQ(error.domain(), "Velkora");
      EXPECT_EQ(error.code(), 101);
      EXPECT_STREQ(error.what(), "bedrockClient not found");
    }
  }
}

// A region saved as the number 5 is not text, so the client is created with us-west-2, while
// getRegion reports an empty string. The entries that are text are used as saved.
TEST_F(AWSBedrockModuleTest, SettingsThatAreNotTextFallBack) {
  save({{"authMethod", "Profile"},
        {"profileName", "dev"},
        {"region", PropertyListValue(std::int64_t{5})},
        {"model", "anthropic.claude-v2"}});
  auto module = makeModule();
  loop_.run(module->onModuleLoad());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].region, "us-west-2");
  EXPECT_EQ(requests_[0].profileName, "dev");
  EXPECT_EQ(loop_.run(module->getRegion()), "") << "the getter does not invent a region";
  EXPECT_EQ(loop_.run(module->getProfileName()), "dev");
  EXPECT_EQ(loop_.run(module->getModel()), "anthropic.claude-v2");
}

// The secret store wins over the legacy settings entry, and with neither the key is empty. Only a
// missing stored key leads on to the legacy entry: an empty stored one ends the search. White
// space around a key is removed from both sources, so a key saved with a line feed at its end is
// used without it.
TEST_F(AWSBedrockModuleTest, ApiKeyComesFromTheStoreThenTheLegacyEntryThenNothing) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> legacy;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, std::string(kLegacyKey), kLegacyKey},
      {std::string(kStoredKey), std::string(kLegacyKey), kStoredKey},
      {std::string(""), std::string(kLegacyKey), ""},  // an empty stored key is a key
      // Pasted with white space around it: a line feed would break the request header.
      {std::string(" \t") + kStoredKey + "\n", std::nullopt, kStoredKey},
      {std::nullopt, std::string(kLegacyKey) + "\r\n", kLegacyKey},
  };
  for (const Case& c : cases) {
    requests_.clear();
    store_->secrets.clear();
    if (c.stored) store_->secrets[AWSBedrockModule::kSecretAccount] = *c.stored;
    PropertyListDictionary settings{{"authMethod", "API Key"}, {"region", "eu-west-1"}};
    if (c.legacy) settings["APIKey"] = *c.legacy;
    save(settings);
    auto module = makeModule();
    loop_.run(module->onModuleLoad());
    ASSERT_EQ(requests_.size(), 1u);
    // Compared as an optional, so the case without any key must pass on an empty string; nullopt
    // would fail here.
    EXPECT_EQ(requests_[0].apiKey, c.expected);
    EXPECT_EQ(requests_[0].profileName, std::nullopt);
    EXPECT_EQ(module->bedrockClient()->bedrock().region(), "us-east-1")
        << "the region setting has no effect";
    EXPECT_EQ(loop_.run(module->getAPIKey()), c.expected);
    EXPECT_EQ(loop_.run(module->getAuthMethod()), AWSAuthMethod::apiKey);
  }
}

// Saving a key moves it out of the settings: it goes to the store, and the legacy entry leaves
// both the saved settings and the live configuration. The other settings stay as they were. The
// client in use keeps its old key until the module is loaded again.
TEST_F(AWSBedrockModuleTest, SetAPIKeyStoresTheKeyAndRemovesTheLegacyCopy) {
  save({{"authMethod", "API Key"}, {"APIKey", kLegacyKey}, {"region", "us-west-2"}});
  auto module = makeModule();
  loop_.run(module->onModuleLoad());
  loop_.run(module->setAPIKey(kNewKey));

  EXPECT_EQ(store_->secrets.at(AWSBedrockModule::kSecretAccount), kNewKey);
  ASSERT_TRUE(saved().has_value());
  EXPECT_FALSE(saved()->contains("APIKey"));
  EXPECT_EQ(saved()->at("authMethod"), PropertyListValue("API Key"));
  EXPECT_FALSE(module->configuration()->entry("APIKey").has_value());
  EXPECT_EQ(loop_.run(module->getAPIKey()), kNewKey);
  EXPECT_EQ(requests_.size(), 1u) << "the running client is not rebuilt";

  loop_.run(module->onModuleLoad());
  EXPECT_EQ(requests_.back().apiKey, kNewKey) << "used from the next load on";

  // Without a legacy entry nothing is saved.
  defaults_->removeObject("AWSBedrockModule");
  // An empty key is stored as an empty entry, not removed, so a later load would find it and look
  // no further.
  loop_.run(module->setAPIKey(""));
  EXPECT_EQ(store_->secrets.at(AWSBedrockModule::kSecretAccount), "");
  EXPECT_FALSE(saved().has_value());
}

// Replacing a key writes the store first and drops the legacy entry only after that has worked. In
// the other order a refused write could lose the sole copy of a key. The caller gets no exception:
// the failure goes to the log and the console.
TEST_F(AWSBedrockModuleTest, AFailedKeyWriteKeepsEveryCopyAndIsReported) {
  store_->secrets[AWSBedrockModule::kSecretAccount] = kStoredKey;
  save({{"authMethod", "API Key"}, {"APIKey", kLegacyKey}});
  auto module = makeModule();
  loop_.run(module->onModuleLoad());
  // Drops what the load reported, so that the exact comparisons below see the failure alone.
  log_->clear();
  output_.str("");
  // Refused only from here on, after the module has loaded normally.
  store_->failWrites = true;
  loop_.run(module->setAPIKey(kNewKey));

  EXPECT_EQ(store_->secrets.at(AWSBedrockModule::kSecretAccount), kStoredKey);
  EXPECT_EQ(saved()->at("APIKey"), PropertyListValue(kLegacyKey)) << "the legacy copy is kept";
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{"error AWSBedrock Error: Could not write the test store"}));
  EXPECT_EQ(output_.str(), "Error: Could not write the test store\n");
}

// The key is safe in the secret store, but the settings still hold the old copy:
// a save that could not happen is said, not passed over.
TEST_F(AWSBedrockModuleTest, AFailedSettingsSaveAfterAKeyWriteIsReported) {
  save({{"authMethod", "API Key"}, {"APIKey", kLegacyKey}});
  testing::FakeEnv env;
  // A second defaults object over the same file, whose writes `env` can refuse. It has to be the
  // standard one before the module loads, so that the module works through it and not through
  // defaults_.
  halvex::UserDefaults::setStandard(std::make_shared<halvex::UserDefaults>(defaults_->path(), env));
  auto module = makeModule();
  loop_.run(module->onModuleLoad());
  log_->clear();
  output_.str("");
  env.failWrites();
  loop_.run(module->setAPIKey(kNewKey));

  EXPECT_EQ(store_->secrets.at(AWSBedrockModule::kSecretAccount), kNewKey);
  EXPECT_EQ(saved()->at("APIKey"), PropertyListValue(kLegacyKey)) << "the file is as it was";
  // An assertion that stops the test, because the next check reads the first line and must not run
  // on an empty list.
  ASSERT_EQ(logLines().size(), 1u);
  // Only the beginning is compared, since the rest of the message depends on the cause of the
  // failure.
  EXPECT_THAT(logLines()[0],
              ::testing::StartsWith("error AWSBedrock Error: Could not save the settings: "));
  EXPECT_THAT(output_.str(), ::testing::StartsWith("Error: Could not save the settings: "));
  // `env` is a local variable and is destroyed before TearDown runs, so the defaults that were
  // built with it must not stay the standard ones.
  halvex::UserDefaults::setStandard(defaults_);  // before `env` goes
}

// Loading, reading and writing a key need the store three times, but it is chosen once and its
// warning logged once. The warning comes before the client message because the key must be read
// before the client can be created.
TEST_F(AWSBedrockModuleTest, FallbackStoreIsAnnouncedOnceAsAWarning) {
  storeWarning_ = "No Secret Service answers in this session: secrets are kept in a file";
  save({{"authMethod", "API Key"}});
  auto module = makeModule();
  loop_.run(module->onModuleLoad());
  loop_.run(module->getAPIKey());
  loop_.run(module->setAPIKey(kNewKey));
  EXPECT_EQ(storeChoices_, 1);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"warning AWSBedrock " + *storeWarning_,
                                                  "info AWSBedrock Bedrock client initialized."}));
}

// A failed reload must leave the module usable: the client from the first load stays, checked as
// the very same object. The error is reported to both the log and the console.
TEST_F(AWSBedrockModuleTest, FailedClientIsReportedAndAnEarlierClientKept) {
  auto module = makeModule();
  loop_.run(module->onModuleLoad());
  const auto first = module->bedrockClient();
  ASSERT_NE(first, nullptr);
  log_->clear();

  failClient_ = true;
  loop_.run(module->onModuleLoad());
  EXPECT_EQ(module->bedrockClient(), first);
  EXPECT_EQ(output_.str(), "Error: The config profile (nope) could not be found\n");
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{
                "error AWSBedrock Error: The config profile (nope) could not be found"}));

  // Without a log manager the failure still reaches the console.
  auto quiet = makeModule();
  // makeModule has attached a log manager, so it is detached here. This module has no earlier
  // client to keep, which is why its client stays null after the failure.
  loop_.run(quiet->setLogManager(nullptr));
  output_.str("");
  loop_.run(quiet->onModuleLoad());
  EXPECT_EQ(quiet->bedrockClient(), nullptr);
  EXPECT_EQ(output_.str(), "Error: The config profile (nope) could not be found\n");
}

// Runs whole turns against a fake Bedrock process that is given the same key as the secret store.
// The key therefore takes the full way from the store through the load into the client's requests.
TEST_F(AWSBedrockModuleTest, ChatTurnsGoThroughTheClient) {
  testing::FakeBedrockProcess::Options options;
  options.apiKey = kStoredKey;
  testing::FakeBedrockProcess fake(options);
  store_->secrets[AWSBedrockModule::kSecretAccount] = kStoredKey;
  save({{"authMethod", "API Key"}});
  auto module = makeModule(fake.endpoint());
  loop_.run(module->onModuleLoad());

  EXPECT_EQ(loop_.run(module->chat("anthropic.claude-3-haiku-20240307-v1:0", "", "hello")),
            "Echo: hello");

  std::vector<std::string> calls;
  // The handlers capture `calls` by reference, which works because run() comes back only once the
  // turn is over. The expected list fixes the order: the role first, then the text in pieces, then
  // completion. The pieces join to "Echo: hello world".
  loop_.run(module->streamChat(
      "anthropic.claude-3-haiku-20240307-v1:0", "be brief", "hello world",
      [&](const LLMChatRole& role) -> boost::asio::awaitable<void> {
        calls.push_back("start:" + role.roleName());
        co_return;
      },
      [&](const std::string& text) -> boost::asio::awaitable<void> {
        calls.push_back("text:" + text);
        co_return;
      },
      [&]() -> boost::asio::awaitable<void> {
        calls.push_back("complete");
        co_return;
      }));
  EXPECT_EQ(calls, (std::vector<std::string>{"start:assistant", "text:Echo: ", "text:hello ",
                                             "text:world", "complete"}));

  // A failing turn never completes, and its failure reaches the caller so the
  // endpoint can say why the answer ended early.
  calls.clear();
  // The message "@break" makes the fake process fail the turn. Only the completion handler records
  // anything, so an empty list afterwards means that it did not run; role and text may or may not
  // have arrived before the failure.
  EXPECT_THROW(loop_.run(module->streamChat(
                   "anthropic.claude-3-haiku-20240307-v1:0", "", "@break",
                   [&](const LLMChatRole&) -> boost::asio::awaitable<void> { co_return; },
                   [&](const std::string&) -> boost::asio::awaitable<void> { co_return; },
                   [&]() -> boost::asio::awaitable<void> {
                     calls.push_back("complete");
                     co_return;
                   })),
               bedrock::BedrockError);
  EXPECT_TRUE(calls.empty());
}

// An unknown method leaves the module without a client, so streamChat must throw before it touches
// a handler. The role and completion handlers are null here, and the text handler sets a flag to
// show whether it was called.
TEST_F(AWSBedrockModuleTest, StreamChatWithoutAClientFailsBeforeAnyHandler) {
  save({{"authMethod", "nonsense"}});
  auto module = makeModule();
  loop_.run(module->onModuleLoad());
  bool called = false;
  auto handler = [&](const std::string&) -> boost::asio::awaitable<void> {
    called = true;
    co_return;
  };
  EXPECT_THROW(
      loop_.run(module->streamChat("anthropic.claude-v2", "", "hi", nullptr, handler, nullptr)),
      halvex::DomainError);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velkora
