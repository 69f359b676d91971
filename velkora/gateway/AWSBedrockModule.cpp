/*
 * Loads the Bedrock settings, builds a client from them and forwards chat turns to it.
 * onModuleLoad() publishes the configuration first, then picks a profile or a key and swaps in the
 * new client; until that has succeeded once, chat() and streamChat() throw. The settings, client,
 * log manager and secret store are shared pointers behind one mutex, copied out under the lock and
 * used after its release. A key saved through setAPIKey() reaches the client only at a later load.
 */
#include "velkora/gateway/AWSBedrockModule.h"

#include <boost/asio/this_coro.hpp>
#include <iostream>
#include <utility>

#include "halvex/core/DomainError.h"
#include "halvex/core/UserDefaults.h"
#include "halvex/core/Uuid.h"
#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/BedrockChatRole.h"
#include "velkora/http/Environment.h"

namespace velkora {
namespace {

constexpr const char* kLogSource = "AWSBedrock";
constexpr const char* kDefaultRegion = "us-west-2";

// A key pasted with a line feed or blanks around it would otherwise end up in the
// Authorization header, which no transfer can send.
std::string trimmed(std::string text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  // The end is cut first and bounds the search for the beginning, so all-blank text leaves both at
  // 0 and gives "". For " key\n" end stops at 4 and begin at 1, giving "key".
  std::size_t end = text.size();
  while (end > 0 && blank(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && blank(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

halvex::HXModuleEntries defaultEntries() {
  return {{"authMethod", std::string("Profile")},
          {"profileName", std::string()},
          {"region", std::string(kDefaultRegion)}};
}

// Fills in only the factories the caller left empty, so one can be replaced while the other keeps
// its default.
AWSBedrockModule::Dependencies withDefaults(AWSBedrockModule::Dependencies dependencies) {
  if (!dependencies.makeClient) {
    // The executor list is captured by copy, so the factory does not depend on this local object,
    // which is moved into the module afterwards.
    dependencies.makeClient = [executors = dependencies.executors](
                                  std::optional<std::string> apiKey,
                                  std::optional<std::string> profileName, std::string region,
                                  boost::asio::any_io_executor loading) {
      // Bedrock calls run on the server's event-loop threads, each on its own
      // libcurl engine, so a request never waits behind another thread's transfers.
      // The service runs for long, so pooled connections Bedrock closes are closed
      // here too rather than lingering half-closed between bursts.
      constexpr auto kIdle = halvex::net::HttpClient::IdleConnections::watched;
      bedrock::BedrockClient::Options options;
      // Looked up at each client build; without a value the client's own default timeout stays.
      if (auto time = http::millisecondsFromEnvironment("VELKORA_BEDROCK_TIMEOUT_MS"))
        options.idleTimeout = *time;
      return std::make_shared<bedrock::BedrockClient>(
          std::move(apiKey), std::move(profileName), std::move(region),
          executors.empty() ? halvex::net::HttpClient::make(std::move(loading), kIdle)
                            : halvex::net::HttpClient::make(executors, kIdle),
          options);
    };
  }
  if (!dependencies.makeSecretStore) {
    dependencies.makeSecretStore = [] {
      const auto folder = halvex::UserDefaults::standard()->path().parent_path();
      return halvex::makeSecretStore(AWSBedrockModule::kSecretService, folder / "secrets.json");
    };
  }
  return dependencies;
}

}  // namespace

AWSBedrockModule::AWSBedrockModule() : AWSBedrockModule(Dependencies{}) {}

// Members initialise in declaration order, so dependencies_ must stay declared ahead of output_,
// which reads it. The stream is not owned and must outlive the module.
AWSBedrockModule::AWSBedrockModule(Dependencies dependencies)
    : dependencies_(withDefaults(std::move(dependencies))),
      output_(dependencies_.output != nullptr ? dependencies_.output : &std::cout) {}

std::shared_ptr<LogManager> AWSBedrockModule::logManager() const {
  std::lock_guard lock(mutex_);
  return logManager_;
}

// The awaitable is lazy: the manager changes when it is awaited, not when this is called.
boost::asio::awaitable<void> AWSBedrockModule::setLogManager(std::shared_ptr<LogManager> manager) {
  std::lock_guard lock(mutex_);
  logManager_ = std::move(manager);
  co_return;
}

std::shared_ptr<bedrock::BedrockClient> AWSBedrockModule::bedrockClient() const {
  std::lock_guard lock(mutex_);
  return bedrockClient_;
}

std::shared_ptr<halvex::HXModuleConfiguration> AWSBedrockModule::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

// Only errors go to the output stream, but every level goes to the log manager when one is set.
// logManager() takes mutex_, which is not recursive, so a caller must not hold it.
void AWSBedrockModule::report(const std::string& message, LogLevel level) {
  if (level == LogLevel::error) {
    *output_ << message << '\n';
    output_->flush();
  }
  if (auto log = logManager()) log->log(message, kLogSource, level, halvex::Uuid::random());
}

std::optional<halvex::AnySendable> AWSBedrockModule::entry(std::string_view key) const {
  // The copied pointer keeps this configuration alive even if a reload replaces it during the
  // read.
  auto settings = configuration();
  if (!settings) return std::nullopt;
  return settings->entry(key);
}

std::optional<std::string> AWSBedrockModule::textEntry(std::string_view key) const {
  auto value = entry(key);
  return value ? value->asString() : std::nullopt;
}

std::shared_ptr<halvex::SecretStore> AWSBedrockModule::secretStore() {
  std::optional<std::string> warning;
  std::shared_ptr<halvex::SecretStore> store;
  {
    // Making the store under the lock gives concurrent first callers the same instance. The
    // warning is carried out of the block because report() locks the same mutex and would deadlock
    // here. If the factory throws, secretStore_ stays empty and the next call tries again.
    std::lock_guard lock(mutex_);
    if (!secretStore_) {
      halvex::SecretStoreChoice choice = dependencies_.makeSecretStore();
      secretStore_ = std::move(choice.store);
      warning = std::move(choice.warning);
    }
    store = secretStore_;
  }
  if (warning) report(*warning, LogLevel::warning);
  return store;
}

std::optional<std::string> AWSBedrockModule::storedAPIKey() {
  try {
    return secretStore()->read(kSecretAccount);
  } catch (const halvex::SecretStoreError& error) {
    // Unreadable counts as absent: the settings entry (or none) is used instead.
    report(std::string("Error: ") + error.what(), LogLevel::error);
    return std::nullopt;
  }
}

boost::asio::awaitable<void> AWSBedrockModule::onModuleLoad() {
  halvex::HXModuleEntries saved = co_await loadModulePreferences();
  // Defaults replace only a wholly empty set. A saved set that lacks entries is not topped up: a
  // missing region falls back below, whereas a missing authMethod ends the load without a new
  // client.
  if (saved.empty()) saved = defaultEntries();
  auto settings = std::make_shared<halvex::HXModuleConfiguration>(std::move(saved));
  {
    // Must come before the reads below, since textEntry() looks in configuration_ and would
    // otherwise see the previous settings, or none.
    std::lock_guard lock(mutex_);
    configuration_ = settings;
  }

  const std::string region = textEntry("region").value_or(kDefaultRegion);
  const std::optional<std::string> authText = textEntry("authMethod");
  const std::optional<AWSAuthMethod> method =
      authText ? awsAuthMethodFromRawValue(*authText) : std::nullopt;
  if (!method) co_return;

  // Exactly one of these is set: an empty profile name is still passed as a present value, which
  // tells the factory that the profile method was chosen.
  std::optional<std::string> apiKey;
  std::optional<std::string> profileName;
  if (*method == AWSAuthMethod::profile) {
    profileName = textEntry("profileName").value_or("");
  } else {
    apiKey = readAPIKey();
  }

  std::shared_ptr<bedrock::BedrockClient> client;
  std::optional<std::string> failure;
  try {
    client = dependencies_.makeClient(std::move(apiKey), std::move(profileName), region,
                                      co_await boost::asio::this_coro::executor);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    report("Error: " + *failure, LogLevel::error);
    co_return;
  }
  {
    std::lock_guard lock(mutex_);
    // Turns already running hold their own pointer to the previous client and finish on it.
    bedrockClient_ = std::move(client);
  }
  report("Bedrock client initialized.", LogLevel::info);
}

// The client and settings are kept, so chat turns still work after an unload.
boost::asio::awaitable<void> AWSBedrockModule::onModuleUnload() { co_return; }

boost::asio::awaitable<std::string> AWSBedrockModule::getProfileName() {
  co_return textEntry("profileName").value_or("");
}

boost::asio::awaitable<std::string> AWSBedrockModule::getRegion() {
  co_return textEntry("region").value_or("");
}

boost::asio::awaitable<AWSAuthMethod> AWSBedrockModule::getAuthMethod() {
  // Any text other than "API Key" reads as profile here, so "api key" gives profile even though
  // onModuleLoad() builds no client for it.
  co_return textEntry("authMethod") == "API Key" ? AWSAuthMethod::apiKey : AWSAuthMethod::profile;
}

boost::asio::awaitable<std::optional<std::string>> AWSBedrockModule::getModel() {
  co_return textEntry("model");
}

std::string AWSBedrockModule::readAPIKey() {
  // Any value the store returns wins, even an empty one; the settings entry counts only when the
  // store gives none.
  if (auto stored = storedAPIKey()) return trimmed(std::move(*stored));
  return trimmed(textEntry("APIKey").value_or(""));
}

boost::asio::awaitable<std::string> AWSBedrockModule::getAPIKey() { co_return readAPIKey(); }

boost::asio::awaitable<void> AWSBedrockModule::setAPIKey(std::string key) {
  try {
    secretStore()->write(kSecretAccount, key);
  } catch (const halvex::SecretStoreError& error) {
    // The legacy entry stays: it may be the only copy of a working key.
    report(std::string("Error: ") + error.what(), LogLevel::error);
    co_return;
  }
  auto settings = configuration();
  // Without a legacy entry there is nothing to clean up, so the saved preferences are not
  // rewritten.
  if (!settings || !settings->entry("APIKey")) co_return;
  // Removed first so that the entries saved below no longer contain it. If saving fails, the old
  // entry may return at the next load, where readAPIKey() still prefers the stored key.
  settings->removeEntry("APIKey");
  std::optional<std::string> failure;
  try {
    co_await saveModulePreferences(settings->entries());
  } catch (const halvex::UserDefaultsError& error) {
    failure = error.what();
  }
  if (failure) report("Error: " + *failure, LogLevel::error);
}

boost::asio::awaitable<std::string> AWSBedrockModule::chat(std::string modelId,
                                                           std::string systemPrompt,
                                                           std::string userPrompt) {
  // This local pointer keeps the client alive across the await, even if a reload replaces
  // bedrockClient_ meanwhile.
  auto client = bedrockClient();
  if (!client) throw BedrockClientNotFoundError();
  co_return co_await client->converse(std::move(modelId), std::move(systemPrompt),
                                      std::move(userPrompt));
}

boost::asio::awaitable<void> AWSBedrockModule::streamChat(
    std::string modelId, std::string systemPrompt, std::string userPrompt,
    OnMessageStart onMessageStart, OnText onText, OnMessageComplete onMessageComplete) {
  auto client = bedrockClient();
  if (!client) throw BedrockClientNotFoundError();
  std::exception_ptr failure;
  // The lambda may capture onMessageStart by reference because the parameter lives in this
  // coroutine's frame, which stays suspended until stream() returns. The same holds for failure,
  // whose address is passed last.
  co_await client->stream(
      std::move(modelId), std::move(systemPrompt), std::move(userPrompt),
      [&onMessageStart](bedrock::ConversationRole role) -> boost::asio::awaitable<void> {
        // The client is always given a callable for this event, so an absent onMessageStart has to
        // be caught here.
        if (onMessageStart) co_await onMessageStart(bedrock::BedrockChatRole(role));
      },
      // Handed on as they are (the client skips absent ones): a wrapper would cost every
      // text piece another coroutine frame.
      std::move(onText), std::move(onMessageComplete),
      [](const bedrock::ConverseStreamMetadata&) -> boost::asio::awaitable<void> { co_return; },
      &failure);
  // The client has reported the failure on standard output; passing it on lets the
  // endpoint tell the client why its answer ended early.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velkora
