#pragma once

#include "halvex/net/HttpClient.h"
#include "halvex/net/HttpUrl.h"

namespace halvex::net {

// Refuses a request that could not go on the wire as the caller wrote it: a URL
// HttpUrl::parse() refuses, a method that is not a token, a header name that is not
// a token, or a line break (or NUL) in a header value, which would let one field
// smuggle another. Throws HttpError::invalidRequest; returns the URL taken apart.
HttpUrl checkRequest(const HttpRequest& request);

}  // namespace halvex::net
