#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace halvex {

// Reading and writing whole JSON documents that come from or go to a peer.
struct JsonDocument {
  // Deeper nesting than this is refused; the gateway's wire types need 5 levels and the
  // members the gateway ignores (tool schemas and the like) rarely need more
  // than a dozen.
  static constexpr std::size_t maxDepth = 64;
  // The request-body limit of the HTTP server; a larger text is refused here
  // too, so a caller without that limit cannot be made to build a huge tree.
  static constexpr std::size_t maxBytes = 10 * 1024 * 1024;

  // Parses `text` as exactly one JSON document (strict JSON, valid UTF-8, no
  // comments, nothing after the document) into `storage`. Anything else - not
  // JSON, truncated, too deep, too large - throws DecodingError
  // (dataCorrupted) with the parser's reason and the byte offset where it
  // stopped. The returned value uses `storage`, which must outlive it.
  static boost::json::value parse(std::string_view text, boost::json::storage_ptr storage = {});

  // Decodes `text` into a T through `T::fromJson(value)`. The parsed tree lives
  // in a stack-backed arena for the duration of the call only, so nothing of
  // it is kept. Throws DecodingError.
  template <class T>
  static T decode(std::string_view text) {
    unsigned char buffer[8192];
    boost::json::monotonic_resource arena(buffer, sizeof buffer);
    return T::fromJson(parse(text, &arena));
  }

  // Compact JSON text (no insignificant whitespace).
  static std::string serialize(const boost::json::value& json);
};

}  // namespace halvex
