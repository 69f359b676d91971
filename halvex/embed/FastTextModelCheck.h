#pragma once

#include <cstdint>
#include <istream>
#include <optional>

namespace halvex::embed {

// Checks that `in` holds one whole fastText model (file format 11 or 12, the
// forms fastText 0.9 reads) before fastText is given it. fastText reads a model
// trusting every count in it: a file cut short or damaged makes it loop without
// end, divide by zero or quietly fill the missing part with zeros. So every
// count is held against the bytes that remain, the file must end exactly where
// the model does, and the values fastText later indexes or builds by
// (dimension, buckets, matrix rows, entry kinds, word counts) must agree with
// each other.
//
// Reads `in` from its start to its end (skipping over the matrices' numbers);
// the position afterwards is unspecified. Answers the file-format version, or
// none when the file is not such a model. Never throws on bad content.
std::optional<std::int32_t> checkFastTextModel(std::istream& in);

}  // namespace halvex::embed
