// Bedrock's answers as the client reads them: a ConverseStream frame's JSON payload
// under each event type (the first input byte picks the type and the message type)
// and a whole Converse body. Anything may be refused with BedrockError; nothing
// else may escape, crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "velkora/bedrock/BedrockError.h"
#include "velkora/bedrock/ConverseReply.h"
#include "velkora/bedrock/ConverseStreamEvent.h"
#include "velkora/bedrock/EventStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkora::bedrock;
  if (size == 0) return 0;
  static const char* const eventTypes[] = {"messageStart",
                                           "contentBlockStart",
                                           "contentBlockDelta",
                                           "contentBlockStop",
                                           "messageStop",
                                           "metadata",
                                           "other"};
  static const char* const messageTypes[] = {"event", "exception", "error"};
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  EventStreamMessage frame{{{":event-type", std::string(eventTypes[data[0] % 7])},
                            {":exception-type", std::string("throttlingException")},
                            {":message-type", std::string(messageTypes[(data[0] / 7) % 3])}},
                           payload};
  try {
    converseStreamEvent(frame);
  } catch (const BedrockError&) {
  }
  try {
    parseConverseReply(payload);
  } catch (const BedrockError&) {
  }
  return 0;
}
