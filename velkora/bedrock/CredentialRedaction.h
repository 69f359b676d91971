#pragma once

#include <string>
#include <string_view>

namespace velkora::bedrock {

// What stands in place of a credential's value in text that leaves the process.
inline constexpr std::string_view kRedactedMark = "[redacted]";

// `text` with the value of every credential field replaced by kRedactedMark. AWS
// services quote the canonical request of a refused signature in their message, and
// with it the session token; such text reaches clients, the console and the log.
//
// A field is one of the names below, matched whatever the case and only as a whole
// word, then ':' or '=' (the name optionally quoted, spaces allowed around the sign), then its
// value:
//   x-amz-security-token, x-amz-signature, x-amz-credential, signature, credential,
//   sessionToken, secretAccessKey, aws_session_token, aws_secret_access_key: the
//     value up to a space, quote, ',', ';', '&', '|' or bracket;
//   authorization: the rest of the line (up to a line end, '|' or quote), which
//     covers every scheme ("Bearer <key>", "AWS4-HMAC-SHA256 Credential=...").
// Everything else is kept byte for byte. Pure function; safe from any thread.
std::string redactCredentials(std::string_view text);

}  // namespace velkora::bedrock
