#pragma once

#include <string>
#include <string_view>

namespace velkora::http {

// `text` with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD (one
// replacement per maximal ill-formed subpart, as Unicode recommends), so that it can go
// into a JSON document that strict parsers accept. Well-formed text comes back unchanged.
// Pure function.
std::string toValidUtf8(std::string_view text);

}  // namespace velkora::http
