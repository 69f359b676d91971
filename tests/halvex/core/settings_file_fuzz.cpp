#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halvex/core/DecodingError.h"
#include "halvex/core/UserDefaults.h"

// Any bytes either decode into a document that encodes and decodes back to
// itself, or fail with a DecodingError.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto document = halvex::UserDefaults::decode(text);
    auto again = halvex::UserDefaults::decode(halvex::UserDefaults::encode(document));
    if (again != document) __builtin_trap();
  } catch (const halvex::DecodingError&) {
  }
  return 0;
}
