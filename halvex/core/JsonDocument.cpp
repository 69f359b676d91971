/*
 * Parses a whole JSON text into a tree and writes a tree back as text; each refusal in parse()
 * becomes a DecodingError with an empty path, since it concerns the document and not one member.
 */
#include "halvex/core/JsonDocument.h"

#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>

#include "halvex/core/DecodingError.h"

namespace halvex {

boost::json::value JsonDocument::parse(std::string_view text, boost::json::storage_ptr storage) {
  if (text.size() > maxBytes) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data was not valid JSON: the document is larger than " +
                            std::to_string(maxBytes) + " bytes.");
  }
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  // The parser's working stack; deeper documents spill to the heap, which is
  // bounded by maxDepth.
  unsigned char scratch[2048];
  boost::json::parser parser(std::move(storage), options, scratch, sizeof scratch);
  boost::json::error_code ec;
  // write() takes the text as the complete document, so a truncated one or trailing characters set
  // ec, and release() below finds a finished value.
  const std::size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data was not valid JSON: " + ec.message() + " at byte " +
                            std::to_string(used) + ".");
  }
  return parser.release();
}

std::string JsonDocument::serialize(const boost::json::value& json) {
  return boost::json::serialize(json);
}

}  // namespace halvex
