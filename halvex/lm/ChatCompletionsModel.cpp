/*
 * Turns one request into a JSON POST, awaits the reply and returns the text of the first choice's
 * message. Control runs through generate: requestBody builds the JSON, the client sends it, and
 * the reply is either read or turned into an exception. A cancelled send leaves as
 * CancellationError, while an HTTP failure, a non-200 status or an answer without text leaves as
 * GenerationError. Concurrent calls share just the configuration, which is not changed after
 * construction, and the client if one was given.
 */
#include "halvex/lm/ChatCompletionsModel.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "halvex/lm/GenerationError.h"

namespace halvex::lm {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  // Copied at once, since a later change to the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The server's own words: the OpenAI error form's message, else the start of the body.
std::string serverMessage(const std::string& body) {
  // With an error code, a body that is not JSON does not throw but falls through to the raw text
  // at the end.
  boost::system::error_code ec;
  const json::value parsed = json::parse(body, ec);
  if (!ec) {
    if (const auto* object = parsed.if_object()) {
      if (const auto* error = object->if_contains("error")) {
        // Both {"error":"busy"} and {"error":{"message":"busy"}} give busy.
        if (error->is_string()) return std::string(error->get_string());
        if (const auto* inner = error->if_object()) {
          if (const auto* message = inner->if_contains("message");
              message && message->is_string()) {
            return std::string(message->get_string());
          }
        }
      }
      // Reached when error is absent or has neither form above, so error takes precedence over a
      // top-level message.
      if (const auto* message = object->if_contains("message"); message && message->is_string()) {
        return std::string(message->get_string());
      }
    }
  }
  // A body of 1000 bytes becomes its first 300 and three dots; one of exactly 300 is returned
  // whole.
  constexpr std::size_t kLimit = 300;
  return body.size() > kLimit ? body.substr(0, kLimit) + "..." : body;
}

bool speaksOfContextLength(const std::string& message) {
  // The phrases below are in lower case and are compared with lowered text, so a new phrase
  // containing a capital would not match.
  const std::string text = lower(message);
  for (const char* phrase :
       {"context length", "context window", "maximum context", "input is too long",
        "prompt is too long", "too many tokens", "context_length"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ChatCompletionsModel::Configuration ChatCompletionsModel::Configuration::fromEnvironment() {
  Configuration configuration;
  // Trailing slashes go because generate appends "/chat/completions": a value ending in "/v1//" is
  // stored ending in "/v1". A value of slashes alone becomes empty and leaves the default in
  // place.
  if (auto url = environment("HALVEX_LM_BASE_URL")) {
    while (!url->empty() && url->back() == '/') url->pop_back();
    if (!url->empty()) configuration.baseUrl = *url;
  }
  if (auto model = environment("HALVEX_LM_MODEL")) configuration.model = *model;
  configuration.apiKey = environment("HALVEX_LM_API_KEY");
  if (auto tokens = environment("HALVEX_LM_CONTEXT_TOKENS")) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(tokens->data(), tokens->data() + tokens->size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // is checked too: "8192k" yields 8192 but is refused, as are 0, negative numbers and values
    // too large for 64 bits.
    if (ec == std::errc() && end == tokens->data() + tokens->size() && value > 0) {
      configuration.contextTokens = value;
    }
  }
  return configuration;
}

ChatCompletionsModel::ChatCompletionsModel(Configuration configuration,
                                           std::shared_ptr<net::HttpClient> client)
    : configuration_(std::move(configuration)), client_(std::move(client)) {}

std::string ChatCompletionsModel::requestBody(const ModelRequest& request) const {
  json::object body{
      {"model", configuration_.model},
      {"messages", json::array{json::object{{"role", "system"}, {"content", request.system}},
                               json::object{{"role", "user"}, {"content", request.user}}}},
      {"stream", false}};
  const GenerationOptions& options = request.options;
  // Greedy sampling wins over a given temperature: greedy with 0.7 sends 0. With neither, the key
  // is left out and the choice is the server's. The top_p value below is decided separately, so it
  // can accompany either.
  if (options.sampling && options.sampling->kind == SamplingMode::Kind::greedy) {
    body["temperature"] = 0.0;
  } else if (options.temperature) {
    body["temperature"] = *options.temperature;
  }
  if (options.sampling && options.sampling->probabilityThreshold) {
    body["top_p"] = *options.sampling->probabilityThreshold;
  }
  if (options.maximumResponseTokens) body["max_tokens"] = *options.maximumResponseTokens;
  return json::serialize(body);
}

asio::awaitable<std::string> ChatCompletionsModel::generate(ModelRequest request) {
  net::HttpRequest http;
  http.method = "POST";
  http.url = configuration_.baseUrl + "/chat/completions";
  // This assignment replaces the whole list, so the bearer token has to be appended after it.
  http.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (configuration_.apiKey)
    http.headers.emplace_back("Authorization", "Bearer " + *configuration_.apiKey);
  http.body = requestBody(request);
  // A whole answer arrives only when the model has finished, so allow it time.
  http.idleTimeout = std::chrono::seconds(300);

  // A local copy: a client made here lives for this request and is not stored in client_, so the
  // model never becomes tied to one caller's executor.
  std::shared_ptr<net::HttpClient> client = client_;
  if (!client) client = net::HttpClient::make(co_await asio::this_coro::executor);

  net::HttpResponse response;
  try {
    response = co_await client->send(std::move(http));
  } catch (const net::HttpError& error) {
    // Cancellation is kept apart from failure, so a caller that gave up is not told that the
    // endpoint is unreachable.
    if (error.kind() == net::HttpError::Kind::cancelled) throw CancellationError();
    throw GenerationError::modelUnavailable("Cannot reach " + configuration_.baseUrl + ": " +
                                            error.what());
  } catch (const boost::system::system_error& error) {
    // An aborted Asio operation counts as cancellation as well; other system errors pass through
    // unchanged.
    if (error.code() == asio::error::operation_aborted) throw CancellationError();
    throw;
  }

  if (response.status != 200) {
    const std::string message = serverMessage(response.body);
    // The status is tested before the wording: a 429 saying "too many tokens" must stay
    // rateLimited and not be taken for an overlong prompt.
    if (response.status == 429) throw GenerationError::rateLimited(message);
    if (speaksOfContextLength(message)) throw GenerationError::exceededContextWindowSize(message);
    throw GenerationError::modelUnavailable("HTTP " + std::to_string(response.status) + ": " +
                                            message);
  }

  boost::system::error_code ec;
  const json::value body = json::parse(response.body, ec);
  // Stays null when a step of choices[0].message.content is missing or a container has the wrong
  // type, so one check below covers those cases. It points into body, which must outlive it.
  const json::value* content = nullptr;
  if (!ec && body.is_object()) {
    const auto* choices = body.as_object().if_contains("choices");
    if (choices && choices->is_array() && !choices->get_array().empty()) {
      const auto* message = choices->get_array()[0].is_object()
                                ? choices->get_array()[0].get_object().if_contains("message")
                                : nullptr;
      if (message && message->is_object()) content = message->get_object().if_contains("content");
    }
  }
  // A content of JSON null is refused here, while an empty string passes as an answer.
  if (!content || !content->is_string()) {
    throw GenerationError::modelUnavailable("The server's answer holds no message text: " +
                                            serverMessage(response.body));
  }
  co_return std::string(content->get_string());
}

}  // namespace halvex::lm
