// Feeds arbitrary bytes to the request-body decoder. Anything but a value or a
// halvex::DecodingError is a finding; a decoded request must survive a round
// trip through its own encoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvex/core/DecodingError.h"
#include "velkora/openai/ChatCompletionRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const auto request = velkora::ChatCompletionRequest::decode(body);
    if (velkora::ChatCompletionRequest::decode(request.encode()) != request) std::abort();
  } catch (const halvex::DecodingError&) {
  }
  return 0;
}
