#include "velkora/bedrock/BedrockClient.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>
#include <utility>

#include "halvex/core/BatchingWriter.h"
#include "halvex/core/DomainError.h"
#include "halvex/core/TerminalText.h"
#include "velkora/bedrock/AwsEndpoints.h"
#include "velkora/bedrock/BedrockError.h"
#include "velkora/bedrock/BedrockModelCatalogue.h"
#include "velkora/bedrock/ProfileCredentialsProvider.h"

namespace velkora::bedrock {
namespace {

// Bearer keys are accepted in a fixed region; the key itself decides the account.
constexpr std::string_view kApiKeyRegion = "us-east-1";

// Lines of all clients go to one stream, so writes to it are serialised.
std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

// Standard output is shared by every client of the process. One writer thread
// takes their text, so a turn never waits for the stream nor for another turn's
// write, and a busy server writes the lines of many turns at once.
// A stream that cannot be written (a closed pipe) loses the lines; serving goes
// on, and the loss is said once on standard error. One that is not read fast
// enough (a pipe nobody reads) loses what does not fit behind the batch under
// way, and says how much once it is read again.
halvex::BatchingWriter& standardOutput() {
  static std::mutex& mutex = outputMutex();  // made first, so it outlives the writer
  static halvex::BatchingWriter writer(
      [](std::string_view text) {
        std::lock_guard lock(mutex);
        errno = 0;
        std::cout << text;
        std::cout.flush();
        if (std::cout) return;
        const int error = errno != 0 ? errno : EIO;
        // Cleared, or every later print of the process would be skipped unseen.
        std::cout.clear();
        throw std::system_error(error, std::generic_category());
      },
      halvex::BatchingWriter::defaultWindow,
      [](std::string_view reason) {
        const std::string line = "Console lines cannot be written to standard output (" +
                                 std::string(reason) + "); they are dropped.\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      },
      [](std::size_t dropped) {
        return std::to_string(dropped) +
               (dropped == 1 ? " piece of console output was" : " pieces of console output were") +
               " dropped because standard output was not read fast enough.\n";
      });
  return writer;
}

std::shared_ptr<BedrockRuntimeClient> makeRuntime(std::optional<std::string> apiKey,
                                                  std::optional<std::string> profileName,
                                                  std::string region,
                                                  std::shared_ptr<halvex::net::HttpClient> http,
                                                  const BedrockClient::Options& options) {
  halvex::Env& env = options.env ? *options.env : halvex::Env::standard();
  BedrockRuntimeConfig config;
  if (apiKey) {
    config.region = std::string(kApiKeyRegion);
    config.auth = BedrockApiKey{std::move(*apiKey)};
  } else if (profileName) {
    config.region = std::move(region);
    config.auth = makeProfileCredentialsProvider(*profileName, http, std::chrono::seconds(1), env);
  } else {
    throw halvex::DomainError("Velkora", 101, "API key or profile name not provided");
  }
  config.endpoint = bedrockRuntimeEndpoint(config.region, env);
  config.retry = options.retry;
  config.connectTimeout = options.connectTimeout;
  config.idleTimeout = options.idleTimeout;
  return std::make_shared<BedrockRuntimeClient>(std::move(config), std::move(http));
}

}  // namespace

BedrockClient::BedrockClient(std::optional<std::string> apiKey,
                             std::optional<std::string> profileName, std::string region,
                             std::shared_ptr<halvex::net::HttpClient> http, Options options)
    : BedrockClient(makeRuntime(std::move(apiKey), std::move(profileName), std::move(region),
                                std::move(http), options),
                    options) {}

BedrockClient::BedrockClient(std::shared_ptr<BedrockRuntimeClient> bedrock, Options options)
    : output_(options.output), bedrock_(std::move(bedrock)) {}

void BedrockClient::write(std::string_view text, bool endOfTurn) const {
  // The service's words (an answer, an error's text) reach a terminal here: nothing in
  // them may steer it. An answer keeps its lines.
  std::string safe;
  if (!halvex::isTerminalSafe(text, halvex::LineBreaks::kept)) {
    halvex::appendTerminalText(safe, text, halvex::LineBreaks::kept);
    text = safe;
  }
  if (output_ == nullptr) {
    standardOutput().write(text);
    return;
  }
  // A flush is a write() of its own, as costly as a good part of a turn's work, so
  // the lines of a turn (a streamed answer's pieces among them) leave together when
  // the turn ends. A terminal still sees each line at once (the C library writes a
  // terminal's output by line).
  std::lock_guard lock(outputMutex());
  *output_ << text;
  if (endOfTurn) output_->flush();
}

ConverseRequest BedrockClient::makeRequest(const std::string& modelId, std::string systemPrompt,
                                           std::string userPrompt) const {
  const std::optional<BedrockModel> model = catalogueModel(modelId);
  if (!model) throw UnknownModelError();
  ConverseRequest request;
  request.modelId = invocationModelId(*model, bedrock_->region());
  request.userPrompt = std::move(userPrompt);
  if (!systemPrompt.empty()) request.systemPrompt = std::move(systemPrompt);
  return request;
}

boost::asio::awaitable<std::string> BedrockClient::converse(std::string modelId,
                                                            std::string systemPrompt,
                                                            std::string userPrompt) {
  ConverseRequest request = makeRequest(modelId, std::move(systemPrompt), std::move(userPrompt));
  ConverseReply reply = co_await bedrock_->converse(std::move(request));
  write("Assistant: " + reply.description() + "\n", true);
  co_return std::move(reply.text);
}

boost::asio::awaitable<std::string> BedrockClient::stream(
    std::string modelId, std::string systemPrompt, std::string userPrompt,
    OnMessageStart onMessageStart, OnText onText, OnMessageComplete onMessageComplete,
    OnMetadata onMetadata, std::exception_ptr* failureOut) {
  std::exception_ptr failure;
  try {
    co_await runStream(makeRequest(modelId, std::move(systemPrompt), std::move(userPrompt)),
                       onMessageStart, onText, onMessageComplete, onMetadata);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::string text = "unknown error";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      text = error.what();
    } catch (...) {
    }
    write("Error while processing streamed message:" + text + "\n");
    if (failureOut) *failureOut = failure;
  }
  write("", true);
  co_return "Done";
}

boost::asio::awaitable<void> BedrockClient::runStream(ConverseRequest request,
                                                      OnMessageStart& onMessageStart,
                                                      OnText& onText,
                                                      OnMessageComplete& onMessageComplete,
                                                      OnMetadata& onMetadata) {
  std::unique_ptr<ConverseEventStream> events =
      co_await bedrock_->converseStream(std::move(request));
  while (std::optional<ConverseStreamEvent> event = co_await events->next()) {
    if (auto* start = std::get_if<MessageStartEvent>(&*event)) {
      if (onMessageStart) co_await onMessageStart(start->role);
      write("Message started with role: " + std::string(rawValue(start->role)) + "\n");
    } else if (auto* text = std::get_if<TextDeltaEvent>(&*event)) {
      if (onText) co_await onText(text->text);
      write(text->text);
    } else if (std::holds_alternative<MessageStopEvent>(*event)) {
      if (onMessageComplete) co_await onMessageComplete();
      write("\n\n");
    } else if (auto* metadata = std::get_if<MetadataEvent>(&*event)) {
      if (onMetadata) co_await onMetadata(metadata->metadata);
      write("Metadata: " + metadata->metadata.description() + "\n");
    }
    // Reasoning and tool-use pieces are not part of the answer text.
  }
}

}  // namespace velkora::bedrock
