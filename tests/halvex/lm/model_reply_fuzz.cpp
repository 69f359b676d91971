#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "halvex/lm/CalculatorAgentResponse.h"
#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"
#include "halvex/lm/GenerationError.h"
#include "halvex/lm/ReplyProtocol.h"

// Any reply text of a model is accepted as a checked tool call or answer, or
// rejected with a reason; accepted content always rebuilds as its record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::shared_ptr<halvex::lm::Tool>> tools = {
      std::make_shared<halvex::CompoundingIntentTool>(),
      std::make_shared<halvex::CompoundingCalcTool>()};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& schema = halvex::CalculatorAgentResponse::generationSchema();
  const halvex::lm::ModelReply reply = halvex::lm::parseReply(text, tools, schema);
  switch (reply.kind) {
    case halvex::lm::ModelReply::Kind::answer:
      halvex::CalculatorAgentResponse::fromGeneratedContent(reply.content);
      break;
    case halvex::lm::ModelReply::Kind::toolCall:
      if (reply.tool == tools[0]) {
        halvex::CompoundingIntentInput::fromGeneratedContent(reply.content);
      } else {
        halvex::CompoundingIntentOutput::fromGeneratedContent(reply.content);
      }
      break;
    case halvex::lm::ModelReply::Kind::rejected:
      if (reply.problem.empty()) __builtin_trap();
      break;
  }
  return 0;
}
