/*
 * Turns event names and JSON payloads into encoded event-stream messages for the scripted streams.
 * The event helpers all go through event(), which adds the padding and advances the shared
 * counter; exceptions and generic errors are encoded directly and leave it alone.
 */
#include "tests/support/fake_bedrock/FakeEventFrames.h"

#include <boost/json.hpp>

#include "velkora/bedrock/EventStream.h"

namespace velkora::testing {

namespace json = boost::json;
using velkora::bedrock::encodeEventStreamMessage;
using velkora::bedrock::EventStreamMessage;

namespace {

constexpr std::string_view kPadding =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

// The length is 1 + (7 * count) mod 62, so successive events carry 1, 8, 15 and so on up to 57
// characters, then 2. As 7 and 62 share no factor, 62 events pass before the lengths repeat. The
// payload is taken by value because "p" is written into it.
std::string FakeEventFrames::event(std::string_view type, json::object payload) {
  payload["p"] = kPadding.substr(0, 1 + (count_++ * 7) % kPadding.size());
  return encodeEventStreamMessage(
      EventStreamMessage{{{":event-type", std::string(type)},
                          {":content-type", std::string("application/json")},
                          {":message-type", std::string("event")}},
                         json::serialize(payload)});
}

std::string FakeEventFrames::exception(std::string_view name, std::string_view message) {
  return encodeEventStreamMessage(
      EventStreamMessage{{{":exception-type", std::string(name)},
                          {":content-type", std::string("application/json")},
                          {":message-type", std::string("exception")}},
                         json::serialize(json::object{{"message", message}})});
}

// Code and message travel in headers and the payload stays empty, unlike exception(), which puts
// its message in a JSON payload.
std::string FakeEventFrames::genericError(std::string_view code, std::string_view message) {
  return encodeEventStreamMessage(EventStreamMessage{{{":message-type", std::string("error")},
                                                      {":error-code", std::string(code)},
                                                      {":error-message", std::string(message)}},
                                                     ""});
}

std::string FakeEventFrames::messageStart() {
  return event("messageStart", {{"role", "assistant"}});
}
std::string FakeEventFrames::delta(std::string_view text, int index) {
  return event("contentBlockDelta",
               {{"contentBlockIndex", index}, {"delta", json::object{{"text", text}}}});
}
std::string FakeEventFrames::blockStop(int index) {
  return event("contentBlockStop", {{"contentBlockIndex", index}});
}
std::string FakeEventFrames::messageStop(std::string_view reason) {
  return event("messageStop", {{"stopReason", reason}});
}
// Counts each piece as one output token beside a fixed input of 10: 4 pieces give outputTokens 4
// and totalTokens 14.
std::string FakeEventFrames::metadata(std::size_t outputPieces) {
  const auto output = static_cast<std::int64_t>(outputPieces);
  return event(
      "metadata",
      {{"usage",
        json::object{{"inputTokens", 10}, {"outputTokens", output}, {"totalTokens", 10 + output}}},
       {"metrics", json::object{{"latencyMs", 1}}}});
}

}  // namespace velkora::testing
