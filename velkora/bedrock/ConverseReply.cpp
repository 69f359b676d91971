/*
 * Parses the JSON answer of a whole turn into text, stop reason and token usage. It steps down
 * from output to message to content and throws through malformed() when one of them is absent or
 * of the wrong type.
 */
#include "velkora/bedrock/ConverseReply.h"

#include <boost/json.hpp>
#include <boost/json/monotonic_resource.hpp>

#include "velkora/bedrock/BedrockError.h"

namespace velkora::bedrock {
namespace {

[[noreturn]] void malformed(const std::string& why) {
  throw BedrockError::transport("Malformed Converse answer from Bedrock: " + why);
}

}  // namespace

ConverseReply parseConverseReply(std::string_view body) {
  namespace json = boost::json;
  boost::system::error_code ec;
  // The tree lives only while the reply is read out of it.
  unsigned char first[4096];
  json::monotonic_resource arena(first, sizeof first);
  // Nodes are taken from the 4096-byte stack buffer first and from the heap once that is full. The
  // tree is declared after the arena so that it is destroyed before it.
  json::value root = json::parse(body, ec, &arena);
  if (ec) malformed("not JSON (" + ec.message() + ")");
  if (!root.is_object()) malformed("not a JSON object");

  const json::value* message = nullptr;
  if (const auto* output = root.as_object().if_contains("output"); output && output->is_object()) {
    message = output->as_object().if_contains("message");
  }
  if (message == nullptr || !message->is_object()) malformed("no output message");
  const auto* content = message->as_object().if_contains("content");
  if (content == nullptr || !content->is_array()) malformed("the message has no content");

  ConverseReply reply;
  // Records presence, not length: a block with an empty text passes, while a message with only
  // other kinds of block fails.
  bool sawText = false;
  for (const json::value& block : content->as_array()) {
    if (!block.is_object()) continue;
    if (const auto* text = block.as_object().if_contains("text"); text && text->is_string()) {
      reply.text.append(text->as_string().data(), text->as_string().size());
      sawText = true;
    }
  }
  if (!sawText) malformed("the message holds no text");
  // A missing or non-string stopReason is tolerated and leaves the field empty.
  if (const auto* stop = root.as_object().if_contains("stopReason"); stop && stop->is_string()) {
    reply.stopReason = std::string(stop->as_string());
  }
  reply.usage = tokenUsageFrom(root.as_object());
  return reply;
}

}  // namespace velkora::bedrock
