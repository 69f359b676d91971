// Feeds arbitrary bytes to the Notion answer decoder. Anything but a value or a
// halvex::DecodingError is a finding; a decoded object must decode again from
// its own encoding to the same encoding, and its text must be extractable.
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvex/core/DecodingError.h"
#include "halvex/data/NotionObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const auto object = halvex::data::NotionObject::decode(body);
    const auto encoded = boost::json::serialize(object.toJson());
    const auto again = halvex::data::NotionObject::decode(encoded);
    if (boost::json::serialize(again.toJson()) != encoded) std::abort();
    (void)object.extractText();
    (void)object.debugDescription();
  } catch (const halvex::DecodingError&) {
  }
  return 0;
}
