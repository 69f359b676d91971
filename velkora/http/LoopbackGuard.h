#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <optional>
#include <string_view>

#include "velkora/http/ErrorResponse.h"

namespace velkora::http {

// Keeps web pages in a browser from reaching a loopback service: refuses (403) a request
// whose Host is not one of 127.0.0.1, localhost or [::1], with the server's port or none
// (DNS rebinding: a rebound name is never a loopback name), and one that carries an
// Origin that is not http(s) on 127.0.0.1, localhost or [::1] with any port (cross-site
// requests; "null" is refused too). An HTTP/1.0 request (`version` 10) may leave Host
// out, as that version allows; HTTP/1.1 needs exactly one. None when the request may
// pass. Pure function.
std::optional<ErrorResponse> checkLoopbackRequest(const boost::beast::http::fields& headers,
                                                  unsigned version, unsigned short port);

// A request target in absolute form ("http://127.0.0.1:8080/v1/models?x=1") names its
// host itself: it is refused (403) as a wrong Host is unless that authority is a loopback
// one with the server's port or none, and otherwise replaced in `head` by its origin form
// ("/v1/models?x=1"; "/" for an empty path), by which requests are routed. The Host field
// is still judged by checkLoopbackRequest(). Any other target is left as it is.
std::optional<ErrorResponse> takeOriginForm(boost::beast::http::request_header<>& head,
                                            unsigned short port);

// True for "127.0.0.1", "localhost" or "[::1]" (any case), optionally followed by ":digits".
// With `port`, a port that is present must be equal.
bool isLoopbackAuthority(std::string_view authority, std::optional<unsigned short> port);

}  // namespace velkora::http
