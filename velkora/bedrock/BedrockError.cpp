/*
 * Turns the failures of a Bedrock call (an HTTP response, an event-stream frame, a transport fault
 * or a timeout) into a BedrockError holding an optional status, a type name and a message. The
 * factories bring type names to one spelling, because category() and retryable() compare them
 * exactly. Their texts pass through redactCredentials() before they are stored or reach what().
 * withoutValues() makes a further copy with given secrets removed.
 */
#include "velkora/bedrock/BedrockError.h"

#include <array>
#include <boost/json.hpp>
#include <cctype>
#include <string_view>
#include <utility>

#include "velkora/bedrock/CredentialRedaction.h"
#include "velkora/bedrock/EventStream.h"

namespace velkora::bedrock {
namespace {

// Builds the text of what(). When either part is empty the other stands alone, without a stray
// colon.
std::string describe(const std::string& type, const std::string& message) {
  if (type.empty()) return message;
  if (message.empty()) return type;
  return type + ": " + message;
}

// "ValidationException:http://internal.amazon.com/coral/..." and
// "com.amazon.coral.service#ValidationException" both name ValidationException.
std::string shortTypeName(std::string_view raw) {
  // The colon is cut first, so that a '#' in the address behind it cannot be taken for the
  // namespace separator.
  if (auto colon = raw.find(':'); colon != std::string_view::npos) raw = raw.substr(0, colon);
  if (auto hash = raw.rfind('#'); hash != std::string_view::npos) raw = raw.substr(hash + 1);
  // The cast matters: std::isspace is undefined for negative values, which a plain char may hold
  // for non-ASCII bytes.
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front())))
    raw.remove_prefix(1);
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  return std::string(raw);
}

// Stream frames may name a type "throttlingException" where HTTP says "ThrottlingException".
// Raising the first letter lets one list of names serve both.
std::string upperCamel(std::string_view name) {
  std::string result(name);
  if (!result.empty())
    result[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[0])));
  return result;
}

// A missing member and one that is not a string both give an empty text, which callers take as the
// cue to try their next source.
std::string stringMember(const boost::json::object& object, std::string_view key) {
  if (const auto* value = object.if_contains(key); value != nullptr && value->is_string()) {
    return std::string(value->as_string());
  }
  return {};
}

// With the error code overload, a body that is not JSON, such as a proxy's HTML page, gives
// nothing instead of a parse exception that would hide the real failure.
std::optional<boost::json::object> parseObject(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

std::string statusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 424:
      return "Failed Dependency";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "HTTP status " + std::to_string(status);
  }
}

bool oneOf(const std::string& value, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

}  // namespace

// The Redacted tag selects the constructor below, which stores its texts as they are. Code that
// uses the tag directly must have redacted them already.
BedrockError::BedrockError(std::optional<int> status, std::string type, std::string message)
    : BedrockError(status, redactCredentials(type), redactCredentials(message), Redacted{}) {}

// The base class is initialised before the members, so describe() still sees both strings before
// they are moved from.
BedrockError::BedrockError(std::optional<int> status, std::string type, std::string message,
                           Redacted)
    : std::runtime_error(describe(type, message)),
      status_(status),
      type_(std::move(type)),
      message_(std::move(message)) {}

// The type comes from the header if that is not empty, else from the body. The message is looked
// for in the body, then in a header, and finally made from the status, so it is not empty before
// redaction.
BedrockError BedrockError::fromHttpResponse(const halvex::net::HttpResponse& response) {
  const std::optional<boost::json::object> body = parseObject(response.body);
  std::string type;
  if (auto header = response.header("x-amzn-ErrorType"); header && !header->empty()) {
    type = shortTypeName(*header);
  } else if (body) {
    // The first key that still names something after shortening wins; an empty "code" does not
    // hide a usable "__type".
    for (std::string_view key : {"code", "Code", "__type"}) {
      type = shortTypeName(stringMember(*body, key));
      if (!type.empty()) break;
    }
  }
  std::string message;
  if (body) {
    message = stringMember(*body, "message");
    if (message.empty()) message = stringMember(*body, "Message");
  }
  if (message.empty()) {
    if (auto header = response.header("x-amzn-ErrorMessage")) message = *header;
  }
  if (message.empty()) message = statusText(response.status);
  return BedrockError(response.status, std::move(type), std::move(message));
}

BedrockError BedrockError::fromStreamMessage(const EventStreamMessage& frame) {
  const auto messageType = frame.stringHeader(":message-type");
  // An "error" frame carries its code and message in headers. Any other frame is read as an
  // exception, with its type in a header and its message in a JSON payload. Neither gets a status,
  // so classification rests on the type name.
  if (messageType && *messageType == "error") {
    std::string code(frame.stringHeader(":error-code").value_or(""));
    std::string message(frame.stringHeader(":error-message").value_or(""));
    if (message.empty()) message = "The event stream reported an error";
    return BedrockError(std::nullopt, upperCamel(code), std::move(message));
  }
  std::string type = upperCamel(frame.stringHeader(":exception-type").value_or(""));
  std::string message;
  if (auto body = parseObject(frame.payload)) {
    message = stringMember(*body, "message");
    if (message.empty()) message = stringMember(*body, "Message");
  }
  if (message.empty()) message = "The event stream reported an exception";
  return BedrockError(std::nullopt, std::move(type), std::move(message));
}

BedrockError BedrockError::transport(std::string message) {
  return BedrockError(std::nullopt, std::string(), std::move(message));
}

// With neither type nor status, only the flag sets this apart from transport(). retryable() is
// false for it.
BedrockError BedrockError::timeout(std::string message) {
  BedrockError error(std::nullopt, std::string(), std::move(message));
  error.timedOut_ = true;
  return error;
}

BedrockError BedrockError::withoutValues(const SecretValues& secrets) const {
  if (secrets.empty()) return *this;
  // The stored texts were redacted at construction, so the tagged constructor is enough, and it
  // rebuilds what() from the new texts. It does not take the timeout flag, which therefore has to
  // be copied by hand.
  BedrockError error(status_, secrets.redact(type_), secrets.redact(message_), Redacted{});
  error.timedOut_ = timedOut_;
  return error;
}

// The order of the tests decides mixed cases: status 429 is throttling whatever the type says, and
// ValidationException with status 403 is validation. An absent status equals no number.
BedrockError::Category BedrockError::category() const {
  if (timedOut_) return Category::timeout;
  if (oneOf(type_, {"ThrottlingException", "Throttling", "TooManyRequestsException",
                    "ModelNotReadyException"}) ||
      status_ == 429) {
    return Category::throttling;
  }
  // A bare 400 counts as validation only without a type, so a 400 with ExpiredTokenException goes
  // on to accessDenied.
  if (type_ == "ValidationException" || (status_ == 400 && type_.empty())) {
    return Category::validation;
  }
  if (oneOf(type_, {"AccessDeniedException", "UnrecognizedClientException", "ExpiredTokenException",
                    "InvalidSignatureException", "MissingAuthenticationTokenException",
                    "IncompleteSignatureException"}) ||
      status_ == 403) {
    return Category::accessDenied;
  }
  return Category::other;
}

bool BedrockError::retryable() const {
  if (category() == Category::throttling) return true;
  // The names are needed for stream errors, which have no status; the numbers below cover
  // responses whose type is missing or unknown.
  if (oneOf(type_, {"InternalServerException", "ServiceUnavailableException"})) return true;
  return status_ == 500 || status_ == 502 || status_ == 503 || status_ == 504;
}

}  // namespace velkora::bedrock
