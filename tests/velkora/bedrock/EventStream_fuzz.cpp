// Feeds arbitrary bytes, in pieces of a size chosen by the first byte, to the
// event-stream decoder. Anything but messages or an EventStreamError is a finding;
// so is a decoded message whose encoding differs from the bytes it came from,
// since the format leaves the encoder no choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velkora/bedrock/EventStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = data[0] == 0 ? 1 : data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  velkora::bedrock::EventStreamDecoder decoder;
  std::string reencoded;
  try {
    for (std::size_t at = 0; at < input.size(); at += pieceSize) {
      decoder.feed(input.substr(at, pieceSize));
      while (auto message = decoder.next()) {
        reencoded += velkora::bedrock::encodeEventStreamMessage(*message);
      }
    }
    if (reencoded != input.substr(0, input.size() - decoder.bufferedBytes())) std::abort();
    decoder.finish();
  } catch (const velkora::bedrock::EventStreamError&) {
  }
  return 0;
}
