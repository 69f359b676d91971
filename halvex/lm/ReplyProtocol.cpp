#include "halvex/lm/ReplyProtocol.h"

#include <algorithm>
#include <boost/json.hpp>

namespace halvex::lm {

namespace json = boost::json;

namespace {

constexpr std::string_view kProtocol =
    "Reply protocol: every reply is exactly one JSON object and nothing else (no other text, no "
    "code "
    "fences).\n";

// How much text the search for the reply object may read in all. Models wrap
// their reply in prose or a code fence, think aloud with braces, or write a
// draft first, despite the protocol; the search looks past all of that, and
// this bounds its cost by size rather than by how many braces come first.
constexpr std::size_t kSearchBytes = std::size_t{16} << 20;

// The objects of the text that try to be a reply (they hold "tool_call" or
// "answer"), in order, and whether the text holds any JSON object at all.
// Only outermost objects count: one inside another is part of it.
struct Candidates {
  std::vector<json::value> replies;
  bool anyObject = false;
};

Candidates candidatesIn(std::string_view text) {
  Candidates found;
  std::size_t budget = kSearchBytes;
  json::stream_parser parser;
  std::size_t at = text.find('{');
  while (at != std::string_view::npos && budget > 0) {
    // Braces of prose ("{x}", "{{") are passed over without a parser: an object
    // goes on with a key or ends.
    const std::size_t next = text.find_first_not_of(" \t\r\n", at + 1);
    if (next == std::string_view::npos) break;
    if (text[next] != '"' && text[next] != '}') {
      at = text.find('{', at + 1);
      continue;
    }
    parser.reset();
    boost::system::error_code ec;
    const std::size_t read =
        parser.write_some(text.data() + at, std::min(text.size() - at, budget), ec);
    budget -= std::min(budget, std::max<std::size_t>(read, 1));
    if (!ec && parser.done()) {
      json::value value = parser.release();
      const json::object& object = value.get_object();
      found.anyObject = true;
      if (object.contains("tool_call") || object.contains("answer"))
        found.replies.push_back(std::move(value));
      at = text.find('{', at + read);
    } else {
      at = text.find('{', at + 1);
    }
  }
  return found;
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

namespace {

ModelReply checkReply(const json::object& object, const std::vector<std::shared_ptr<Tool>>& tools,
                      const GenerationSchema& answer) {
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

}  // namespace

ModelReply parseReply(std::string_view text, const std::vector<std::shared_ptr<Tool>>& tools,
                      const GenerationSchema& answer) {
  const Candidates found = candidatesIn(text);
  if (found.replies.empty()) {
    return rejected(found.anyObject ? "it must hold exactly one of \"tool_call\" and \"answer\""
                                    : "it is not a JSON object");
  }
  // The reply written last is the one meant (drafts come first); an example
  // shown after it is looked past when it does not fit.
  ModelReply last;
  for (auto it = found.replies.rbegin(); it != found.replies.rend(); ++it) {
    ModelReply reply = checkReply(it->get_object(), tools, answer);
    if (reply.kind != ModelReply::Kind::rejected) return reply;
    if (it == found.replies.rbegin()) last = std::move(reply);
  }
  return last;
}

std::int64_t estimateTokens(std::string_view text) {
  return static_cast<std::int64_t>((text.size() + 3) / 4);
}

}  // namespace halvex::lm
