#include "halvex/lm/ReplyProtocol.h"

#include <boost/json.hpp>

namespace halvex::lm {

namespace json = boost::json;

namespace {

constexpr std::string_view kProtocol =
    "Reply protocol: every reply is exactly one JSON object and nothing else (no other text, no "
    "code "
    "fences).\n";

// The first JSON object in the text: models sometimes wrap it in prose or a
// code fence despite the protocol, and nothing is lost by looking past that.
std::optional<json::value> firstObject(std::string_view text) {
  constexpr int kAttempts = 8;
  std::size_t at = text.find('{');
  for (int attempt = 0; attempt < kAttempts && at != std::string_view::npos; ++attempt) {
    json::stream_parser parser;
    boost::system::error_code ec;
    parser.write_some(text.data() + at, text.size() - at, ec);
    if (!ec && parser.done()) return parser.release();
    at = text.find('{', at + 1);
  }
  return std::nullopt;
}

ModelReply rejected(std::string problem) {
  ModelReply reply;
  reply.problem = std::move(problem);
  return reply;
}

}  // namespace

std::string renderSystemText(const Instructions& instructions,
                             const std::vector<std::shared_ptr<Tool>>& tools,
                             const GenerationSchema& answer, bool includeSchemaInPrompt) {
  std::string text = instructions.text();
  if (!text.empty()) text += "\n\n";
  if (!tools.empty()) {
    text += "Tools you can call (each with the JSON Schema its arguments must fit):\n";
    for (const auto& tool : tools) {
      text += "- \"" + tool->name() + "\": " + tool->description();
      if (tool->includesSchemaInInstructions())
        text += "\n  arguments: " + json::serialize(tool->parameters().jsonSchema());
      text += '\n';
    }
    text += '\n';
  }
  text += kProtocol;
  if (!tools.empty()) {
    text +=
        "To call a tool: {\"tool_call\":{\"name\":\"<tool name>\",\"arguments\":{...}}}. You then "
        "receive the "
        "tool's output and reply again.\n";
  }
  text += "To give your final answer: {\"answer\":<answer>}";
  if (includeSchemaInPrompt) {
    text += ", where <answer> fits this JSON Schema:\n" + json::serialize(answer.jsonSchema());
  } else if (!answer.typeName().empty()) {
    text += ", where <answer> is a " + answer.typeName() + ".";
  }
  text += "\nLeave out optional properties you have no value for.";
  return text;
}

std::string renderTranscript(const Transcript& transcript, std::string_view correction) {
  std::string text;
  for (const auto& entry : transcript.entries) {
    switch (entry.kind) {
      case Transcript::Entry::Kind::instructions:
        continue;
      case Transcript::Entry::Kind::prompt:
        text += "User: ";
        break;
      case Transcript::Entry::Kind::toolCall:
        text += "You called the tool \"" + entry.toolName + "\" with: ";
        break;
      case Transcript::Entry::Kind::toolOutput:
        text += "The tool \"" + entry.toolName + "\" returned: ";
        break;
      case Transcript::Entry::Kind::response:
        text += "You answered: ";
        break;
    }
    text += entry.text;
    text += '\n';
  }
  if (!correction.empty()) {
    text += "Your last reply was not accepted: ";
    text += correction;
    text += '\n';
  }
  text += "Reply now with exactly one JSON object.";
  return text;
}

ModelReply parseReply(std::string_view text, const std::vector<std::shared_ptr<Tool>>& tools,
                      const GenerationSchema& answer) {
  auto value = firstObject(text);
  if (!value) return rejected("it is not a JSON object");
  const json::object& object = value->get_object();
  if (object.size() != 1)
    return rejected("it must hold exactly one of \"tool_call\" and \"answer\"");

  if (const auto* answerValue = object.if_contains("answer")) {
    if (auto problem = answer.mismatch(*answerValue))
      return rejected("the answer does not fit its schema: " + *problem);
    ModelReply reply;
    reply.kind = ModelReply::Kind::answer;
    reply.content = GeneratedContent(*answerValue, GenerationID());
    return reply;
  }
  const auto* call = object.if_contains("tool_call");
  if (!call) return rejected("it must hold exactly one of \"tool_call\" and \"answer\"");
  const auto* callObject = call->if_object();
  const auto* name = callObject ? callObject->if_contains("name") : nullptr;
  if (!name || !name->is_string()) return rejected("\"tool_call\" needs the tool's \"name\"");
  std::shared_ptr<Tool> tool;
  for (const auto& candidate : tools) {
    if (candidate->name() == std::string_view(name->get_string())) {
      tool = candidate;
      break;
    }
  }
  if (!tool) return rejected("there is no tool named \"" + std::string(name->get_string()) + "\"");
  json::value arguments = json::object{};
  if (const auto* given = callObject->if_contains("arguments"); given && !given->is_null()) {
    arguments = *given;
    // Some models pass the arguments as JSON text, the way function calls travel in
    // chat-completions answers; the object inside is just as good.
    if (given->is_string()) {
      boost::system::error_code ec;
      json::value parsed = json::parse(given->get_string(), ec);
      if (!ec) arguments = std::move(parsed);
    }
  }
  if (auto problem = tool->parameters().mismatch(arguments)) {
    return rejected("the arguments of \"" + tool->name() + "\" do not fit its schema: " + *problem);
  }
  ModelReply reply;
  reply.kind = ModelReply::Kind::toolCall;
  reply.tool = std::move(tool);
  reply.content = GeneratedContent(std::move(arguments), GenerationID());
  return reply;
}

std::int64_t estimateTokens(std::string_view text) {
  return static_cast<std::int64_t>((text.size() + 3) / 4);
}

}  // namespace halvex::lm
