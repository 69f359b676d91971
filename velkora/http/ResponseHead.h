#pragma once

#include <cstddef>
#include <string>

#include "velkora/http/Response.h"

namespace velkora::http {

// The status line and the header fields of `message` as the serializer would write
// them, in one string, ending with the empty line: written together with the body, an
// answer is one write and no pass through the serializer's buffer sequences. Pure.
std::string responseHead(const Response::Message& message);

// The size line that opens a chunk of `size` bytes: hex digits and CRLF. Pure.
std::string chunkSizeLine(std::size_t size);

}  // namespace velkora::http
