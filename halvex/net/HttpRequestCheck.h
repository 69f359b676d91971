#pragma once

#include <string>
#include <string_view>

#include "halvex/net/HttpClient.h"

namespace halvex::net {

// Refuses a request that could not go on the wire as the caller wrote it: an empty
// URL, a method that is not a token, a header name that is not a token, or a line
// break (or NUL) in the URL or a header value, which would let one field smuggle
// another. Throws HttpError::invalidRequest.
void checkRequest(const HttpRequest& request);

// The authority of a URL without any user information ("host:port"): what error
// messages name, since a path or query may carry what its owner would not log.
std::string authorityOf(std::string_view url);

// ASCII case-insensitive comparison, as header names are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace halvex::net
