#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "velkora/bedrock/ConversationRole.h"
#include "velkora/bedrock/TokenUsage.h"

namespace velkora::bedrock {

struct EventStreamMessage;

// The metadata record that closes a streamed turn.
struct ConverseStreamMetadata {
  std::optional<TokenUsage> usage;
  std::optional<std::int64_t> latencyMs;
  // The record as the service sent it, padding removed, as compact JSON.
  std::string json;

  // The record's text form, as written to the console: `json`.
  const std::string& description() const { return json; }
};

struct MessageStartEvent {
  ConversationRole role;
};
struct TextDeltaEvent {
  std::int64_t contentBlockIndex;
  std::string text;
};
// A piece of the model's reasoning (text, signature or redacted content).
struct ReasoningDeltaEvent {
  std::int64_t contentBlockIndex;
};
// The start of a tool call or a fragment of its input.
struct ToolUseEvent {
  std::int64_t contentBlockIndex;
};
struct MessageStopEvent {
  std::string stopReason;
};
struct MetadataEvent {
  ConverseStreamMetadata metadata;
};

// One element of a streamed turn.
using ConverseStreamEvent = std::variant<MessageStartEvent, TextDeltaEvent, ReasoningDeltaEvent,
                                         ToolUseEvent, MessageStopEvent, MetadataEvent>;

// Reads one decoded frame of a ConverseStream body.
//  - an event the caller acts on: that event;
//  - an event with nothing to act on (block start or stop of other kinds, event
//    types this client does not know, deltas of unknown kinds): none;
//  - an exception or error frame: throws the BedrockError it carries;
//  - a known event whose payload is not the expected JSON: throws BedrockError
//    (no status, empty type) saying so.
// Unknown members, including the "p" padding, are ignored.
std::optional<ConverseStreamEvent> converseStreamEvent(const EventStreamMessage& frame);

}  // namespace velkora::bedrock
