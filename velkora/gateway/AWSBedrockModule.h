#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "halvex/core/DomainError.h"
#include "halvex/core/HXModule.h"
#include "halvex/core/HXModuleConfiguration.h"
#include "halvex/core/SecretStore.h"
#include "velkora/bedrock/BedrockClient.h"
#include "velkora/gateway/AWSAuthMethod.h"
#include "velkora/log/LogProvider.h"
#include "velkora/provider/BedrockClientNotFoundError.h"
#include "velkora/provider/LLMModelProvider.h"
#include "velkora/server/ConfigProvider.h"

namespace velkora {

// The service module that answers chat turns with Bedrock models. It keeps the
// Bedrock settings (under "AWSBedrockModule" in the user-defaults store), builds
// its BedrockClient from them when loaded, and keeps the Bedrock API key in the
// secret store (service "Velkora", account "AWSBedrockAPIKey"), never in the
// settings file.
//
// Thread safety: every operation may be called from any event-loop thread; state
// changes are serialised by the module and no lock is held while awaiting.
// Nothing the module writes to standard output or the log store contains a secret.
class AWSBedrockModule final : public halvex::HXModule,
                               public LLMModelProvider,
                               public LogProvider,
                               public ConfigProvider {
 public:
  static constexpr const char* kSecretService = "Velkora";
  static constexpr const char* kSecretAccount = "AWSBedrockAPIKey";

  // Seams for tests; production uses the defaults.
  struct Dependencies {
    // The event-loop threads that Bedrock calls run on, one libcurl engine each,
    // handed in by the composition (the server's loop threads). Empty: the
    // executor of the loading coroutine alone.
    std::vector<boost::asio::any_io_executor> executors;
    // Makes the client (apiKey, profileName, region), given the loading coroutine's
    // executor; may throw. Default: a real BedrockClient whose HttpClient has one
    // engine per executor of `executors`, waiting for Bedrock at most
    // VELKORA_BEDROCK_TIMEOUT_MS (when set) instead of 300 s without a byte.
    std::function<std::shared_ptr<bedrock::BedrockClient>(std::optional<std::string>,
                                                          std::optional<std::string>, std::string,
                                                          boost::asio::any_io_executor)>
        makeClient;
    // Chooses the secret store, once, on first use. Default: the Secret Service,
    // else a 0600 file "secrets.json" beside the user-defaults file.
    std::function<halvex::SecretStoreChoice()> makeSecretStore;
    std::ostream* output = nullptr;  // standard output when null
  };

  AWSBedrockModule();
  explicit AWSBedrockModule(Dependencies dependencies);

  // Reads the settings (placing the defaults "authMethod" "Profile", "profileName"
  // "", "region" "us-west-2" in the live settings, unsaved, when none are saved)
  // and builds the client. Never fails: a client that cannot be made is reported
  // ("Error: ..." on standard output and in the log) and the earlier client kept;
  // an unknown authentication choice leaves everything as it was, silently.
  boost::asio::awaitable<void> onModuleLoad() override;
  boost::asio::awaitable<void> onModuleUnload() override;

  std::shared_ptr<LogManager> logManager() const override;
  boost::asio::awaitable<void> setLogManager(std::shared_ptr<LogManager> manager) override;

  // The live settings as they are now; missing or non-text entries give the
  // fallbacks: "" for texts, AWSAuthMethod::profile, none for the model.
  boost::asio::awaitable<std::string> getProfileName();
  boost::asio::awaitable<std::string> getRegion();
  boost::asio::awaitable<AWSAuthMethod> getAuthMethod();
  boost::asio::awaitable<std::optional<std::string>> getModel();
  // The stored key, else a legacy "APIKey" settings entry, else ""; without white space
  // around it. Secret.
  boost::asio::awaitable<std::string> getAPIKey();

  // Stores the key (an empty one too) in the secret store and removes any legacy
  // "APIKey" entry from the settings, saving them. Used from the next load on.
  // A store that refuses the write keeps its earlier key, the legacy entry stays,
  // and the failure is reported on standard output and in the log.
  boost::asio::awaitable<void> setAPIKey(std::string key);

  // Throw BedrockClientNotFoundError when no client was made; otherwise as BedrockClient::converse
  // / stream, except that a streamed turn that failed midway (reported by the client, never
  // completed) rethrows its failure once the client has returned.
  boost::asio::awaitable<std::string> chat(std::string modelId, std::string systemPrompt,
                                           std::string userPrompt) override;
  boost::asio::awaitable<void> streamChat(std::string modelId, std::string systemPrompt,
                                          std::string userPrompt, OnMessageStart onMessageStart,
                                          OnText onText,
                                          OnMessageComplete onMessageComplete) override;

  // Its settings panel edits the authentication, profile, key and region.
  std::string_view configViewName() const override { return "AWSBedrockConfigView"; }

  // The current client and live settings (none before the first load).
  std::shared_ptr<bedrock::BedrockClient> bedrockClient() const;
  std::shared_ptr<halvex::HXModuleConfiguration> configuration() const;

 private:
  std::optional<halvex::AnySendable> entry(std::string_view key) const;
  std::optional<std::string> textEntry(std::string_view key) const;
  std::shared_ptr<halvex::SecretStore> secretStore();
  std::optional<std::string> storedAPIKey();
  std::string readAPIKey();
  void report(const std::string& message, LogLevel level);

  Dependencies dependencies_;
  std::ostream* output_;

  mutable std::mutex mutex_;
  std::shared_ptr<bedrock::BedrockClient> bedrockClient_;
  std::shared_ptr<halvex::HXModuleConfiguration> configuration_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<halvex::SecretStore> secretStore_;
};

}  // namespace velkora
