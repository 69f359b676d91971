#pragma once

#include <string_view>

#include "halvex/net/HttpClient.h"
#include "halvex/net/HttpUrl.h"

namespace halvex::net {

// Refuses a request that could not go on the wire as the caller wrote it: a URL
// HttpUrl::parse() refuses, a method that is not a token, a header name that is not
// a token, or a line break (or NUL) in a header value, which would let one field
// smuggle another. Throws HttpError::invalidRequest; returns the URL taken apart.
HttpUrl checkRequest(const HttpRequest& request);

// Whether sending a request with this method twice does no more than sending it once
// (GET, HEAD, PUT, DELETE, OPTIONS, TRACE). Only such a request may be sent again after
// a connection broke off under it: a POST may have been acted on (a model call billed,
// a page made) by a server that then closed.
bool idempotentMethod(std::string_view method);

}  // namespace halvex::net
