#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "halvex/core/Env.h"
#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/BedrockRuntimeClient.h"
#include "velkora/bedrock/ConversationRole.h"
#include "velkora/bedrock/ConverseStreamEvent.h"

namespace velkora::bedrock {

// What the caller of BedrockClient may tune; the defaults are what production uses.
struct BedrockClientOptions {
  // Standard output when null: every client's text then goes through one writer
  // thread, reaching the stream at most a few milliseconds later (all of it by the
  // end of the program). A given stream is written directly, each turn flushed
  // when it ends; it must outlive the client.
  std::ostream* output = nullptr;
  RetryPolicy retry;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(300)};
  // Where the AWS variables (profile, keys, endpoint overrides) and files are read;
  // Env::standard() when null. Must outlive the client.
  halvex::Env* env = nullptr;
};

// The system's one road to Bedrock: runs one conversation turn with a catalogue
// model, whole or streamed, and echoes the turn on standard output. What the echo
// takes from the service (answers, error texts) is shown with its control characters
// written out (halvex::appendTerminalText, line breaks and tabs kept), so that it
// cannot steer the terminal that shows it.
//
// Thread safety: immutable after construction; turns may run concurrently from
// any event-loop thread (their console lines may then interleave). Handlers are
// awaited one after the other on the turn's coroutine.
class BedrockClient {
 public:
  using OnMessageStart = std::function<boost::asio::awaitable<void>(ConversationRole)>;
  using OnText = std::function<boost::asio::awaitable<void>(const std::string&)>;
  using OnMessageComplete = std::function<boost::asio::awaitable<void>()>;
  using OnMetadata = std::function<boost::asio::awaitable<void>(const ConverseStreamMetadata&)>;

  using Options = BedrockClientOptions;

  // An API key (an empty one too) selects bearer authentication in "us-east-1",
  // whatever `region` says. Otherwise a profile name (an empty one means the
  // default chain) selects SigV4 with that profile's credentials in `region`; the
  // profile is checked now, offline, and its credentials resolved per request.
  // The endpoint honours AWS_ENDPOINT_URL_BEDROCK_RUNTIME, then AWS_ENDPOINT_URL.
  //
  // Throws halvex::DomainError: ("Velkora", 101, "API key or profile name not
  // provided") when both are absent; ("AWSCredentials", ...) when the profile
  // cannot be used, its description saying what to do.
  BedrockClient(std::optional<std::string> apiKey, std::optional<std::string> profileName,
                std::string region, std::shared_ptr<halvex::net::HttpClient> http,
                Options options = {});
  // Over a ready connection (tests, or callers that build their own).
  BedrockClient(std::shared_ptr<BedrockRuntimeClient> bedrock, Options options = {});
  virtual ~BedrockClient() = default;

  // Always "bedrock".
  const std::string& name() const { return name_; }
  const BedrockRuntimeClient& bedrock() const { return *bedrock_; }

  // One streamed turn. Handlers run in event order, each awaited before the next
  // event is taken; console lines: "Message started with role: <role>", each text
  // piece as is, an empty line at message completion, "Metadata: <record>".
  // Reasoning and tool-use events reach no handler.
  //
  // Never throws: an unknown model, a failed request, a broken or incomplete
  // stream, or a handler's exception stops the turn at once and writes
  // "Error while processing streamed message:<error>". Always returns "Done";
  // the caller knows the answer is incomplete when onMessageComplete was not called.
  // When `failureOut` is given, the failure that ended the turn is left there.
  virtual boost::asio::awaitable<std::string> stream(std::string modelId, std::string systemPrompt,
                                                     std::string userPrompt,
                                                     OnMessageStart onMessageStart, OnText onText,
                                                     OnMessageComplete onMessageComplete,
                                                     OnMetadata onMetadata,
                                                     std::exception_ptr* failureOut = nullptr);

  // One whole turn: the answer text, also written as "Assistant: <text>".
  // Throws UnknownModelError for a model not in the catalogue (nothing is sent),
  // else what BedrockRuntimeClient throws.
  virtual boost::asio::awaitable<std::string> converse(std::string modelId,
                                                       std::string systemPrompt,
                                                       std::string userPrompt);

 private:
  ConverseRequest makeRequest(const std::string& modelId, std::string systemPrompt,
                              std::string userPrompt) const;
  boost::asio::awaitable<void> runStream(ConverseRequest request, OnMessageStart& onMessageStart,
                                         OnText& onText, OnMessageComplete& onMessageComplete,
                                         OnMetadata& onMetadata);
  // Writes to the output; `endOfTurn` flushes what the turn wrote.
  void write(std::string_view text, bool endOfTurn = false) const;

  std::string name_ = "bedrock";
  std::ostream* output_;  // null: standard output, through the shared writer
  std::shared_ptr<BedrockRuntimeClient> bedrock_;
};

}  // namespace velkora::bedrock
