#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "velkora/http/ErrorResponse.h"

namespace velkora::http {

// Keeps web pages in a browser from reaching a loopback service: refuses (403) a request
// whose Host is not exactly one of 127.0.0.1:<port>, localhost:<port> or [::1]:<port>
// (DNS rebinding), and one that carries an Origin that is not http(s) on 127.0.0.1,
// localhost or [::1] with any port (cross-site requests; "null" is refused too).
// None when the request may pass. Pure function.
std::optional<ErrorResponse> checkLoopbackRequest(const boost::beast::http::fields& headers,
                                                  unsigned short port);

// True for "127.0.0.1", "localhost" or "[::1]" (any case), optionally followed by ":digits".
// With `port`, the port must be present and equal.
bool isLoopbackAuthority(std::string_view authority, std::optional<unsigned short> port);

}  // namespace velkora::http
