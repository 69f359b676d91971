#pragma once

#include <string>

#include "halvex/net/HttpUrl.h"

namespace halvex::net {

// Whether the environment names a proxy for this URL's scheme: http_proxy for http
// (only the lower-case name, as is customary, since HTTP_PROXY can be set by a
// request header in CGI programs), https_proxy or HTTPS_PROXY for https, else
// all_proxy or ALL_PROXY. NO_PROXY is not looked at here: a request to which a
// proxy may apply is handed to the transport that implements the whole convention.
// Read at each call, so a change of the environment takes effect at once.
bool proxyMayApply(const HttpUrl& url);

// `text` (an error text) with the user information of URLs removed: of any
// "scheme://user:password@" in it, and every appearance of the user information that
// a proxy variable of the environment carries, however the text quotes it (a proxy may
// be given without a scheme, or in a form too malformed to read as a URL).
std::string withoutProxyCredentials(std::string text);

}  // namespace halvex::net
