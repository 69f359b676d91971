#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"
#include "halvex/lm/Instructions.h"
#include "halvex/lm/Tool.h"
#include "halvex/lm/Transcript.h"

namespace halvex::lm {

// The text protocol between a LanguageModelSession and a model that only
// reads and writes text: the system text states the instructions, the tools
// with their argument schemas, the answer's schema and how to reply; the user
// text carries the transcript; every reply is one JSON object, either
// {"tool_call":{"name":...,"arguments":{...}}} or {"answer":...}.
// Pure functions, safe from any thread.

std::string renderSystemText(const Instructions& instructions,
                             const std::vector<std::shared_ptr<Tool>>& tools,
                             const GenerationSchema& answer, bool includeSchemaInPrompt);

// The transcript (instructions left out: they are in the system text), then
// `correction` when not empty, then the request for the next reply.
std::string renderTranscript(const Transcript& transcript, std::string_view correction = {});

// One reply of the model, checked: a call of a known tool with arguments that
// fit its schema, an answer that fits the answer's schema, or a rejection
// saying what is wrong (for the corrective retry).
struct ModelReply {
  enum class Kind { toolCall, answer, rejected };
  Kind kind = Kind::rejected;
  std::shared_ptr<Tool> tool;  // toolCall
  GeneratedContent content;    // toolCall: the arguments; answer: the answer
  std::string problem;         // rejected
};

// The reply object is found wherever it stands in the text, after any amount
// of prose, braces or draft objects (the search reads at most 16 MiB in all):
// of the outermost objects holding "tool_call" or "answer", the last one that
// is accepted; when none is, the last one's problem is the rejection.
ModelReply parseReply(std::string_view text, const std::vector<std::shared_ptr<Tool>>& tools,
                      const GenerationSchema& answer);

// A cautious estimate of the tokens a text takes (about four bytes each).
std::int64_t estimateTokens(std::string_view text);

}  // namespace halvex::lm
