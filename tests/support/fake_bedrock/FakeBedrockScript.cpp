#include "tests/support/fake_bedrock/FakeBedrockScript.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>

#include "velkora/bedrock/EventStream.h"

namespace velkora::testing {

namespace json = boost::json;
using velkora::bedrock::EventStreamMessage;
using velkora::bedrock::encodeEventStreamMessage;

namespace {

constexpr std::array<std::string_view, 14> kKnownModels = {
    "anthropic.claude-opus-4-6-v1",
    "anthropic.claude-opus-4-5-20251101-v1:0",
    "anthropic.claude-opus-4-20250514-v1:0",
    "anthropic.claude-sonnet-4-20250514-v1:0",
    "anthropic.claude-3-7-sonnet-20250219-v1:0",
    "anthropic.claude-3-5-sonnet-20241022-v2:0",
    "anthropic.claude-3-5-sonnet-20240620-v1:0",
    "anthropic.claude-3-5-haiku-20241022-v1:0",
    "anthropic.claude-3-haiku-20240307-v1:0",
    "anthropic.claude-3-opus-20240229-v1:0",
    "anthropic.claude-v2:1",
    "anthropic.claude-v2",
    "anthropic.claude-v1",
    "anthropic.claude-instant-v1",
};

// Served on demand in no region: only an inference-profile id reaches them.
constexpr std::array<std::string_view, 5> kProfileOnlyModels = {
    "anthropic.claude-opus-4-6-v1",
    "anthropic.claude-opus-4-5-20251101-v1:0",
    "anthropic.claude-opus-4-20250514-v1:0",
    "anthropic.claude-sonnet-4-20250514-v1:0",
    "anthropic.claude-3-7-sonnet-20250219-v1:0",
};

constexpr std::array<std::string_view, 9> kProfilePrefixes = {
    "us.", "eu.", "apac.", "jp.", "au.", "ca.", "us-gov.", "global.", "amer.",
};

constexpr std::array<std::string_view, 12> kRequestMembers = {
    "messages",        "system",
    "inferenceConfig", "toolConfig",
    "additionalModelRequestFields", "additionalModelResponseFieldPaths",
    "guardrailConfig", "requestMetadata",
    "performanceConfig", "serviceTier",
    "outputConfig",    "promptVariables",
};

constexpr std::string_view kPadding =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

FakeReply error(int status, std::string type, std::string_view message) {
  FakeReply reply;
  reply.kind = FakeReply::Kind::error;
  reply.status = status;
  reply.errorType = std::move(type);
  reply.body = json::serialize(json::object{{"message", message}});
  return reply;
}

FakeReply validation(std::string_view message) {
  return error(400, "ValidationException", message);
}

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Builds event-stream frames the way the service lays them out, "p" padding included.
class FrameWriter {
 public:
  std::string event(std::string_view type, json::object payload) {
    payload["p"] = kPadding.substr(0, 1 + (count_++ * 7) % kPadding.size());
    return encodeEventStreamMessage(EventStreamMessage{{{":event-type", std::string(type)},
                                                        {":content-type", std::string("application/json")},
                                                        {":message-type", std::string("event")}},
                                                       json::serialize(payload)});
  }

  std::string exception(std::string_view name, std::string_view message) {
    return encodeEventStreamMessage(EventStreamMessage{{{":exception-type", std::string(name)},
                                                        {":content-type", std::string("application/json")},
                                                        {":message-type", std::string("exception")}},
                                                       json::serialize(json::object{{"message", message}})});
  }

  std::string genericError(std::string_view code, std::string_view message) {
    return encodeEventStreamMessage(EventStreamMessage{{{":message-type", std::string("error")},
                                                        {":error-code", std::string(code)},
                                                        {":error-message", std::string(message)}},
                                                       ""});
  }

  std::string messageStart() { return event("messageStart", {{"role", "assistant"}}); }
  std::string delta(std::string_view text, int index = 0) {
    return event("contentBlockDelta",
                 {{"contentBlockIndex", index}, {"delta", json::object{{"text", text}}}});
  }
  std::string blockStop(int index = 0) {
    return event("contentBlockStop", {{"contentBlockIndex", index}});
  }
  std::string messageStop(std::string_view reason = "end_turn") {
    return event("messageStop", {{"stopReason", reason}});
  }
  std::string metadata(std::size_t outputPieces) {
    const auto output = static_cast<std::int64_t>(outputPieces);
    return event("metadata",
                 {{"usage", json::object{{"inputTokens", 10},
                                         {"outputTokens", output},
                                         {"totalTokens", 10 + output}}},
                  {"metrics", json::object{{"latencyMs", 1}}}});
  }

 private:
  std::size_t count_ = 0;
};

json::object wholeReply(json::array content, std::size_t outputPieces) {
  const auto output = static_cast<std::int64_t>(outputPieces);
  return {{"output", json::object{{"message", json::object{{"role", "assistant"},
                                                           {"content", std::move(content)}}}}},
          {"stopReason", "end_turn"},
          {"usage", json::object{{"inputTokens", 10},
                                 {"outputTokens", output},
                                 {"totalTokens", 10 + output}}},
          {"metrics", json::object{{"latencyMs", 1}}}};
}

FakeReply wholeText(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece;
  FakeReply reply;
  reply.body = json::serialize(wholeReply(json::array{json::object{{"text", text}}}, pieces.size()));
  return reply;
}

FakeReply streamText(const std::vector<std::string>& pieces,
                     std::chrono::milliseconds delayEach = std::chrono::milliseconds(0)) {
  FrameWriter frames;
  FakeReply reply;
  reply.kind = FakeReply::Kind::stream;
  reply.steps.push_back({{}, frames.messageStart()});
  for (const auto& piece : pieces) reply.steps.push_back({delayEach, frames.delta(piece)});
  reply.steps.push_back({{}, frames.blockStop() + frames.messageStop() +
                                 frames.metadata(pieces.size())});
  return reply;
}

FakeReply text(bool stream, const std::vector<std::string>& pieces) {
  return stream ? streamText(pieces) : wholeText(pieces);
}

std::vector<std::string> splitAfterBlanks(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    pieces.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

std::optional<int> number(const std::vector<std::string>& words, std::size_t at) {
  if (at >= words.size()) return std::nullopt;
  int value = 0;
  const auto& word = words[at];
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || value < 0) return std::nullopt;
  return value;
}

struct ExceptionKind {
  std::string_view frameName;
  int status;
  std::string_view errorType;
  std::string_view message;
};

constexpr std::array<ExceptionKind, 5> kExceptionKinds = {{
    {"modelStreamErrorException", 424, "ModelErrorException", "Model stream error"},
    {"throttlingException", 429, "ThrottlingException", "Too many requests"},
    {"internalServerException", 500, "InternalServerException", "Internal server error"},
    {"serviceUnavailableException", 503, "ServiceUnavailableException", "Service unavailable"},
    {"validationException", 400, "ValidationException", "Input is invalid"},
}};

// The text of the last user message, or a refusal in the service's words.
struct CheckedRequest {
  std::optional<FakeReply> refusal;
  std::string prompt;
};

CheckedRequest checkBody(const std::string& body) {
  boost::system::error_code ec;
  const json::value document = json::parse(body, ec);
  if (ec || !document.is_object()) {
    return {validation("Malformed input request, please reformat your input and try again."), {}};
  }
  const auto& object = document.get_object();
  for (const auto& member : object) {
    if (!contains(kRequestMembers, member.key())) {
      return {validation("extraneous key [" + std::string(member.key()) + "] is not permitted"), {}};
    }
  }
  const auto* messages = object.if_contains("messages");
  if (!messages || !messages->is_array() || messages->get_array().empty()) {
    return {validation("A conversation must start with a user message. Try again with a "
                       "conversation that starts with a user message."),
            {}};
  }
  CheckedRequest checked;
  std::string previousRole;
  std::size_t messageIndex = 0;
  for (const auto& message : messages->get_array()) {
    const auto* role = message.is_object() ? message.get_object().if_contains("role") : nullptr;
    const auto* content = message.is_object() ? message.get_object().if_contains("content") : nullptr;
    if (!role || !role->is_string() || !content || !content->is_array() ||
        (role->get_string() != "user" && role->get_string() != "assistant")) {
      return {validation("Malformed input request: messages." + std::to_string(messageIndex) +
                         " needs a role of user or assistant and a content list."),
              {}};
    }
    const std::string roleName(role->get_string());
    if (messageIndex == 0 && roleName != "user") {
      return {validation("A conversation must start with a user message. Try again with a "
                         "conversation that starts with a user message."),
              {}};
    }
    if (roleName == previousRole) {
      return {validation("A conversation must alternate between user and assistant roles. Make "
                         "sure the conversation alternates between user and assistant roles and "
                         "try again."),
              {}};
    }
    previousRole = roleName;
    std::string texts;
    std::size_t blockIndex = 0;
    for (const auto& block : content->get_array()) {
      const auto* textValue = block.is_object() ? block.get_object().if_contains("text") : nullptr;
      if (textValue) {
        if (!textValue->is_string() || isBlank(textValue->get_string())) {
          return {validation("The text field in the ContentBlock object at messages." +
                             std::to_string(messageIndex) + ".content." +
                             std::to_string(blockIndex) +
                             " is blank. Add text to the text field, and try again."),
                  {}};
        }
        texts += textValue->get_string();
      }
      ++blockIndex;
    }
    if (roleName == "user") checked.prompt = texts;
    ++messageIndex;
  }
  if (const auto* system = object.if_contains("system")) {
    if (!system->is_array()) return {validation("Malformed input request: system must be a list."), {}};
    std::size_t index = 0;
    for (const auto& block : system->get_array()) {
      const auto* textValue = block.is_object() ? block.get_object().if_contains("text") : nullptr;
      if (textValue && (!textValue->is_string() || textValue->get_string().empty())) {
        return {validation("The text field in the SystemContentBlock object at system." +
                           std::to_string(index) +
                           " is blank. Add text to the text field, and try again."),
                {}};
      }
      ++index;
    }
  }
  return checked;
}

std::optional<FakeReply> checkModel(const std::string& modelId) {
  if (modelId.starts_with("arn:")) return std::nullopt;
  std::string_view base = modelId;
  bool profile = false;
  for (const auto prefix : kProfilePrefixes) {
    if (base.starts_with(prefix)) {
      base.remove_prefix(prefix.size());
      profile = true;
      break;
    }
  }
  if (!contains(kKnownModels, base)) {
    return validation("The provided model identifier is invalid.");
  }
  if (!profile && contains(kProfileOnlyModels, base)) {
    return validation("Invocation of model ID " + modelId +
                      " with on-demand throughput isn\u2019t supported. Retry your request with the "
                      "ID or ARN of an inference profile that contains this model.");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decodePathSegment(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    if (i + 2 >= segment.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(segment.data() + i + 1, segment.data() + i + 3, value, 16);
    if (ec != std::errc() || end != segment.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

int FakeBedrockScript::bump(const std::string& key) {
  std::lock_guard lock(mutex_);
  return ++counters_[key];
}

std::map<std::string, int> FakeBedrockScript::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

FakeReply FakeBedrockScript::reply(std::string_view target, const std::string& body) {
  constexpr std::string_view kPrefix = "/model/";
  std::string_view rest = target;
  bool stream = false;
  if (rest.starts_with(kPrefix) && rest.ends_with("/converse-stream")) {
    rest = rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - 16);
    stream = true;
  } else if (rest.starts_with(kPrefix) && rest.ends_with("/converse")) {
    rest = rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - 9);
  } else {
    return error(404, "UnknownOperationException", "Unknown operation " + std::string(target));
  }
  const auto modelId = decodePathSegment(rest);
  if (!modelId || modelId->empty() || modelId->find('/') != std::string::npos ||
      rest.find('/') != std::string_view::npos) {
    return validation("The provided model identifier is invalid.");
  }

  const CheckedRequest checked = checkBody(body);
  if (checked.refusal) return *checked.refusal;
  if (auto refusal = checkModel(*modelId)) return *refusal;

  const std::string& prompt = checked.prompt;
  if (!prompt.starts_with('@')) return text(stream, splitAfterBlanks("Echo: " + prompt));

  std::vector<std::string> words;
  std::istringstream in(prompt);
  for (std::string word; in >> word;) words.push_back(word);
  const std::string& directive = words[0];
  const std::string key = words.size() > 2 ? words[2] : "";
  // Faults that happen a fixed number of times, then give way to a normal answer.
  const auto firstN = [&]() { return bump(directive + " " + key) <= number(words, 1).value_or(1); };
  const auto recovered = [&]() { return text(stream, {"Recovered: " + key}); };

  FrameWriter frames;
  if (directive == "@pieces" || directive == "@slow") {
    std::vector<std::string> pieces;
    const int count = number(words, 1).value_or(1);
    for (int i = 0; i < count; ++i) pieces.push_back("tok" + std::to_string(i) + " ");
    const std::chrono::milliseconds each(directive == "@slow" ? number(words, 2).value_or(0) : 0);
    if (stream) return streamText(pieces, each);
    FakeReply reply = wholeText(pieces);
    reply.delay = each * count;
    return reply;
  }
  if (directive == "@throttle") {
    return firstN() ? error(429, "ThrottlingException", "Too many requests") : recovered();
  }
  if (directive == "@throttle-always") return error(429, "ThrottlingException", "Too many requests");
  if (directive == "@unavailable") {
    return firstN() ? error(503, "ServiceUnavailableException", "Service unavailable") : recovered();
  }
  if (directive == "@internal-error") {
    return firstN() ? error(500, "InternalServerException", "Internal server error") : recovered();
  }
  if (directive == "@drop") {
    if (!firstN()) return recovered();
    FakeReply reply;
    reply.kind = FakeReply::Kind::drop;
    return reply;
  }
  if (directive == "@stream-throttle") {
    if (!stream || !firstN()) return recovered();
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.exception("throttlingException", "Too many requests")});
    return reply;
  }
  if (directive == "@validation") return validation("The provided model identifier is invalid.");
  if (directive == "@access-denied") {
    return error(403, "AccessDeniedException",
                 "You don't have access to the model with the specified model ID.");
  }
  if (directive == "@stream-exception") {
    const std::string_view name = words.size() > 1 ? std::string_view(words[1]) : "modelStreamErrorException";
    const auto kind = std::find_if(kExceptionKinds.begin(), kExceptionKinds.end(),
                                   [&](const auto& k) { return k.frameName == name; });
    const std::string_view message = kind != kExceptionKinds.end() ? kind->message : "Stream exception";
    if (!stream) {
      return kind != kExceptionKinds.end()
                 ? error(kind->status, std::string(kind->errorType), kind->message)
                 : error(500, "InternalServerException", message);
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
    reply.steps.push_back({{}, frames.exception(name, message)});
    return reply;
  }
  if (directive == "@error-frame") {
    if (!stream) return error(500, "InternalServerException", "Stream failed");
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
    reply.steps.push_back({{}, frames.genericError("InternalFailure", "Stream failed")});
    return reply;
  }
  if (directive == "@break") {
    FakeReply reply = text(stream, {"partial ", "never sent"});
    if (stream) {
      reply.steps.resize(2);  // messageStart and the first piece
      reply.cutAfterSteps = true;
    } else {
      reply.cutAfterBody = true;
    }
    return reply;
  }
  if (directive == "@bad-crc" || directive == "@truncated-frame") {
    if (!stream) return text(stream, splitAfterBlanks("Echo: " + prompt));
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
    std::string broken = frames.delta("corrupted ");
    if (directive == "@bad-crc") {
      broken.back() = static_cast<char>(broken.back() ^ 0x5A);
    } else {
      broken.resize(broken.size() / 2);
    }
    reply.steps.push_back({{}, broken});
    return reply;
  }
  if (directive == "@non-json") {
    if (!stream) {
      FakeReply reply;
      reply.body = "this is not JSON";
      return reply;
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back(
        {{}, frames.messageStart() +
                 encodeEventStreamMessage({{{":event-type", std::string("contentBlockDelta")},
                                            {":content-type", std::string("application/json")},
                                            {":message-type", std::string("event")}},
                                           "this is not JSON"})});
    return reply;
  }
  if (directive == "@no-stop") {
    if (!stream) return text(stream, splitAfterBlanks("Echo: " + prompt));
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("incomplete ") +
                                   frames.delta("answer") + frames.blockStop()});
    return reply;
  }
  if (directive == "@no-text") {
    json::object toolUse{{"toolUse", json::object{{"toolUseId", "tooluse_1"},
                                                  {"name", "lookup"},
                                                  {"input", json::object{}}}}};
    if (!stream) {
      FakeReply reply;
      reply.body = json::serialize(wholeReply(json::array{toolUse}, 1));
      return reply;
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.messageStop() + frames.metadata(0)});
    return reply;
  }
  if (directive == "@mixed") {
    if (!stream) {
      FakeReply reply;
      reply.body = json::serialize(wholeReply(
          json::array{
              json::object{{"reasoningContent",
                            json::object{{"reasoningText", json::object{{"text", "Let me think"},
                                                                        {"signature", "EqoB"}}}}}},
              json::object{{"text", "Visible text"}},
              json::object{{"toolUse", json::object{{"toolUseId", "tooluse_abc"},
                                                    {"name", "get_weather"},
                                                    {"input", json::object{{"city", "Paris"}}}}}}},
          3));
      return reply;
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    std::string bytes = frames.messageStart();
    bytes += frames.event("contentBlockDelta",
                          {{"contentBlockIndex", 0},
                           {"delta", json::object{{"reasoningContent",
                                                   json::object{{"text", "Let me think"}}}}}});
    bytes += frames.event("contentBlockDelta",
                          {{"contentBlockIndex", 0},
                           {"delta", json::object{{"reasoningContent",
                                                   json::object{{"signature", "EqoB"}}}}}});
    bytes += frames.blockStop(0);
    bytes += frames.event("someFutureEvent", {{"anything", 1}});
    bytes += frames.delta("Visible ", 1) + frames.delta("text", 1) + frames.blockStop(1);
    bytes += frames.event("contentBlockStart",
                          {{"contentBlockIndex", 2},
                           {"start", json::object{{"toolUse", json::object{{"toolUseId", "tooluse_abc"},
                                                                          {"name", "get_weather"}}}}}});
    bytes += frames.event("contentBlockDelta",
                          {{"contentBlockIndex", 2},
                           {"delta", json::object{{"toolUse", json::object{{"input", "{\"city\": \"Paris\"}"}}}}}});
    bytes += frames.blockStop(2) + frames.messageStop("tool_use") + frames.metadata(3);
    reply.steps.push_back({{}, bytes});
    return reply;
  }
  if (directive == "@request") return text(stream, {body});
  if (directive == "@model") return text(stream, {*modelId});
  return validation("Unknown fake directive " + directive);
}

}  // namespace velkora::testing
