#pragma once

#include <boost/beast/http/fields.hpp>
#include <optional>

#include "velkora/http/ErrorResponse.h"

namespace velkora::http {

// Where a request body with a Transfer-Encoding ends: only a final, bare "chunked" marks
// it. Judges every Transfer-Encoding field of `headers` as one list, and answers
// - none when the codings are exactly "chunked" (empty list elements aside);
// - 400 when the list does not end in chunked (the body's end is unknown, and taking the
//   body as empty would serve its bytes as the next request), names chunked more than
//   once, gives chunked parameters ("chunked;q=1"), or holds a coding that is no token;
// - 501 when chunked is applied over another coding ("gzip, chunked"): valid, but the
//   body could not be decoded here.
// Pure function.
std::optional<ErrorResponse> checkTransferCoding(const boost::beast::http::fields& headers);

}  // namespace velkora::http
