/*
 * Decides whether a Converse request body and its model id are accepted, and builds the 400 reply
 * when they are not. The body is walked from its top-level members through the messages to the
 * system list, and the first broken rule ends the walk, so the order of the tests decides which
 * message a client sees. When nothing is refused, the walk leaves the prompt behind for the
 * caller. The model id is judged separately against fixed tables and shares no state with the body
 * check.
 */
#include "tests/support/fake_bedrock/ConverseRequestCheck.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <string_view>

namespace velkora::testing {

namespace json = boost::json;

namespace {

// Bare ids, matched whole and by case after one profile prefix has been taken off. An id in
// kProfileOnlyModels must be here too, or it is refused as invalid before that list is consulted.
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

// The closing dot is part of each entry, so "us-gov.x" does not match "us." and the order of the
// list does not matter.
constexpr std::array<std::string_view, 9> kProfilePrefixes = {
    "us.", "eu.", "apac.", "jp.", "au.", "ca.", "us-gov.", "global.", "amer.",
};

constexpr std::array<std::string_view, 12> kRequestMembers = {
    "messages",
    "system",
    "inferenceConfig",
    "toolConfig",
    "additionalModelRequestFields",
    "additionalModelResponseFieldPaths",
    "guardrailConfig",
    "requestMetadata",
    "performanceConfig",
    "serviceTier",
    "outputConfig",
    "promptVariables",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

FakeReply validation(std::string_view message) {
  return errorReply(400, "ValidationException", message);
}

// True for an empty text as well, since all_of holds on an empty range.
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

ConverseRequestCheck checkConverseRequest(const std::string& body) {
  boost::system::error_code ec;
  const json::value document = json::parse(body, ec);
  if (ec || !document.is_object()) {
    return {validation("Malformed input request, please reformat your input and try again."), {}};
  }
  const auto& object = document.get_object();
  // Unknown members are refused before "messages" is looked at, so a body with both faults reports
  // the extra key.
  for (const auto& member : object) {
    if (!contains(kRequestMembers, member.key())) {
      return {validation("extraneous key [" + std::string(member.key()) + "] is not permitted"),
              {}};
    }
  }
  const auto* messages = object.if_contains("messages");
  if (!messages || !messages->is_array() || messages->get_array().empty()) {
    return {validation("A conversation must start with a user message. Try again with a "
                       "conversation that starts with a user message."),
            {}};
  }
  ConverseRequestCheck checked;
  std::string previousRole;
  std::size_t messageIndex = 0;
  for (const auto& message : messages->get_array()) {
    // Both pointers stay null when the message is not an object, so the one test below covers a
    // wrong type, a missing member and an unknown role.
    const auto* role = message.is_object() ? message.get_object().if_contains("role") : nullptr;
    const auto* content =
        message.is_object() ? message.get_object().if_contains("content") : nullptr;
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
    // previousRole starts empty, which no accepted role equals, so the first message cannot fail
    // here.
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
      // Blocks without a text member pass unchecked but still count in blockIndex, so the reported
      // position matches the request.
      if (textValue) {
        if (!textValue->is_string() || isBlank(textValue->get_string())) {
          return {
              validation("The text field in the ContentBlock object at messages." +
                         std::to_string(messageIndex) + ".content." + std::to_string(blockIndex) +
                         " is blank. Add text to the text field, and try again."),
              {}};
        }
        texts += textValue->get_string();
      }
      ++blockIndex;
    }
    // Each user message overwrites the one before: for user "a", assistant "b", user "c" the
    // prompt is "c". A closing assistant message leaves it alone, and a user message without text
    // makes it empty.
    if (roleName == "user") checked.prompt = texts;
    ++messageIndex;
  }
  if (const auto* system = object.if_contains("system")) {
    if (!system->is_array())
      return {validation("Malformed input request: system must be a list."), {}};
    std::size_t index = 0;
    for (const auto& block : system->get_array()) {
      const auto* textValue = block.is_object() ? block.get_object().if_contains("text") : nullptr;
      // Looser than the rule for messages: a system text of blanks alone passes, and only an empty
      // or non-string one is refused.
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

std::optional<FakeReply> checkModelId(const std::string& modelId) {
  // An ARN is accepted without a look in the tables.
  if (modelId.starts_with("arn:")) return std::nullopt;
  std::string_view base = modelId;
  bool profile = false;
  for (const auto prefix : kProfilePrefixes) {
    if (base.starts_with(prefix)) {
      base.remove_prefix(prefix.size());
      profile = true;
      // At most one prefix is removed: "us.eu.anthropic.claude-v2" leaves
      // "eu.anthropic.claude-v2", which is not a known id.
      break;
    }
  }
  if (!contains(kKnownModels, base)) {
    return validation("The provided model identifier is invalid.");
  }
  // For example, "anthropic.claude-opus-4-6-v1" is refused here, "us.anthropic.claude-opus-4-6-v1"
  // passes, and "anthropic.claude-v2" passes with or without a prefix.
  if (!profile && contains(kProfileOnlyModels, base)) {
    return validation(
        "Invocation of model ID " + modelId +
        " with on-demand throughput isn\u2019t supported. Retry your request with the "
        "ID or ARN of an inference profile that contains this model.");
  }
  return std::nullopt;
}

}  // namespace velkora::testing
