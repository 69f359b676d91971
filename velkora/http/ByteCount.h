#pragma once

#include <cstddef>
#include <string_view>

namespace velkora::http {

// Reads a byte-count text: a whole number with an optional unit "b", "kb", "mb" or "gb"
// (any case, binary multiples: "10mb" is 10 * 1,048,576 bytes). Throws
// std::invalid_argument for anything else, including a value that does not fit.
std::size_t parseByteCount(std::string_view text);

}  // namespace velkora::http
