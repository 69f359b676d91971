/*
 * Decides what one decoded frame means to the reader of a stream. The message type is looked at
 * first, then the event type, and the parsed payload goes to the function for that event. Those
 * functions throw through malformed() when a member they need is absent or mistyped. Nothing is
 * kept between frames, so the order of events is not checked here.
 */
#include "velkora/bedrock/ConverseStreamEvent.h"

#include <boost/json.hpp>

#include "velkora/bedrock/BedrockError.h"
#include "velkora/bedrock/EventStream.h"

namespace velkora::bedrock {
namespace {

namespace json = boost::json;

[[noreturn]] void malformed(std::string_view eventType, const std::string& why) {
  throw BedrockError::transport("Malformed " + std::string(eventType) +
                                " event from Bedrock: " + why);
}

json::object payloadObject(std::string_view eventType, std::string_view payload) {
  boost::system::error_code ec;
  json::value value = json::parse(payload, ec);
  if (ec) malformed(eventType, "payload is not JSON (" + ec.message() + ")");
  if (!value.is_object()) malformed(eventType, "payload is not a JSON object");
  // The move takes the object out of the local value and saves a deep copy.
  return std::move(value.as_object());
}

std::int64_t blockIndex(std::string_view eventType, const json::object& payload) {
  const auto* index = payload.if_contains("contentBlockIndex");
  if (index == nullptr) malformed(eventType, "no contentBlockIndex");
  // Boost.JSON parses an integer to int64 when it fits and to uint64 above that. So -1 fails this
  // test, 9223372036854775808 fails the next one, and 1.0 is a double and fails both.
  if (index->is_int64() && index->as_int64() >= 0) return index->as_int64();
  if (index->is_uint64() && index->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(index->as_uint64());
  }
  malformed(eventType, "contentBlockIndex is not a non-negative integer");
}

// Gives null both for an absent member and for one that is not an object; the caller decides
// whether that is an error. It is for "delta" but not for "start" or "metrics".
const json::object* objectMember(const json::object& parent, std::string_view key) {
  const auto* value = parent.if_contains(key);
  return value != nullptr && value->is_object() ? &value->as_object() : nullptr;
}

std::optional<ConverseStreamEvent> messageStart(const json::object& payload) {
  const auto* role = payload.if_contains("role");
  if (role == nullptr || !role->is_string()) malformed("messageStart", "no role");
  auto parsed = conversationRoleFromRawValue(role->as_string());
  if (!parsed) malformed("messageStart", "unknown role \"" + std::string(role->as_string()) + "\"");
  return MessageStartEvent{*parsed};
}

std::optional<ConverseStreamEvent> contentBlockDelta(const json::object& payload) {
  // The index is checked before the kind of delta, so even a delta of unknown kind must carry a
  // valid one.
  const std::int64_t index = blockIndex("contentBlockDelta", payload);
  const json::object* delta = objectMember(payload, "delta");
  if (delta == nullptr) malformed("contentBlockDelta", "no delta");
  // Text is looked for first and wins over the other kinds; a text of the wrong type throws
  // instead of falling through to them.
  if (const auto* text = delta->if_contains("text")) {
    if (!text->is_string()) malformed("contentBlockDelta", "text is not a string");
    return TextDeltaEvent{index, std::string(text->as_string())};
  }
  // For these two kinds only the presence of the member counts; its content is not read.
  if (delta->contains("reasoningContent")) return ReasoningDeltaEvent{index};
  if (delta->contains("toolUse")) return ToolUseEvent{index};
  return std::nullopt;
}

std::optional<ConverseStreamEvent> contentBlockStart(const json::object& payload) {
  const std::int64_t index = blockIndex("contentBlockStart", payload);
  const json::object* start = objectMember(payload, "start");
  if (start != nullptr && start->contains("toolUse")) return ToolUseEvent{index};
  return std::nullopt;
}

std::optional<ConverseStreamEvent> messageStop(const json::object& payload) {
  const auto* reason = payload.if_contains("stopReason");
  if (reason == nullptr || !reason->is_string()) malformed("messageStop", "no stopReason");
  return MessageStopEvent{std::string(reason->as_string())};
}

std::optional<ConverseStreamEvent> metadata(json::object payload) {
  // Has to happen before the record is serialized below; the payload is taken by value so that it
  // can be edited.
  payload.erase("p");
  ConverseStreamMetadata record;
  record.usage = tokenUsageFrom(payload);
  if (const json::object* metrics = objectMember(payload, "metrics")) {
    // A latency that is not an int64, such as 12.5, is left unset and does not fail the record.
    if (const auto* latency = metrics->if_contains("latencyMs"); latency && latency->is_int64()) {
      record.latencyMs = latency->as_int64();
    }
  }
  record.json = json::serialize(payload);
  return MetadataEvent{std::move(record)};
}

}  // namespace

std::optional<ConverseStreamEvent> converseStreamEvent(const EventStreamMessage& frame) {
  const auto messageType = frame.stringHeader(":message-type");
  if (messageType && (*messageType == "exception" || *messageType == "error")) {
    throw BedrockError::fromStreamMessage(frame);
  }
  if (!messageType || *messageType != "event") return std::nullopt;
  const auto eventType = frame.stringHeader(":event-type");
  if (!eventType) return std::nullopt;

  // Parsing happens only inside a matching branch, so an event of unknown type yields none even
  // when its payload is not JSON.
  if (*eventType == "messageStart") return messageStart(payloadObject(*eventType, frame.payload));
  if (*eventType == "contentBlockDelta") {
    return contentBlockDelta(payloadObject(*eventType, frame.payload));
  }
  if (*eventType == "contentBlockStart") {
    return contentBlockStart(payloadObject(*eventType, frame.payload));
  }
  if (*eventType == "messageStop") return messageStop(payloadObject(*eventType, frame.payload));
  if (*eventType == "metadata") return metadata(payloadObject(*eventType, frame.payload));
  return std::nullopt;
}

}  // namespace velkora::bedrock
