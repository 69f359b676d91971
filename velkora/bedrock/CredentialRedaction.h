#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The secret values one request was sent with (its API key, or the secret access key
// and session token it was signed with), to be taken out of whatever comes back. A
// service, a proxy or a library on the way may echo them in any shape, under no field
// name redactCredentials knows ("The security token <T> has expired"), so the values
// themselves are looked for.
//
// Values shorter than kMinimumLength are not kept: no credential AWS issues is that
// short, and replacing every occurrence of a short value would shred ordinary words
// of a message. An empty value is never kept.
//
// Holds copies of the secrets: keep it no longer than the request's errors are made.
// Not thread-safe to fill; const use is safe from any thread.
class SecretValues {
 public:
  static constexpr std::size_t kMinimumLength = 8;

  void add(std::string value);
  bool empty() const { return values_.empty(); }

  // `text` with every occurrence of a value replaced by kRedactedMark: as it is, or
  // with any of its characters percent-encoded (hex digits in either case) or escaped
  // as JSON does ("\/", "\"", "\uXXXX" in either case), under any number of levels of
  // JSON escaping; letters in either case. A longer value is replaced before one it
  // contains.
  std::string redact(std::string_view text) const;

 private:
  std::vector<std::string> values_;  // longest first
};

}  // namespace velkora::bedrock
