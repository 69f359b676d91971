#include "velkora/bedrock/CredentialRedaction.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "halvex/core/AsciiCase.h"

namespace velkora::bedrock {
namespace {

struct Field {
  std::string_view name;
  bool wholeLine;
};

constexpr std::array<Field, 10> kFields{{
    {"x-amz-security-token", false},
    {"x-amz-signature", false},
    {"x-amz-credential", false},
    {"authorization", true},
    {"signature", false},
    {"credential", false},
    {"sessiontoken", false},
    {"secretaccesskey", false},
    {"aws_session_token", false},
    {"aws_secret_access_key", false},
}};

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool startsWithName(std::string_view text, std::string_view name) {
  return text.size() >= name.size() &&
         halvex::equalsIgnoringAsciiCase(text.substr(0, name.size()), name);
}

bool endsValue(char c, bool wholeLine) {
  if (c == '\n' || c == '\r' || c == '|' || c == '"' || c == '\'') return true;
  if (wholeLine) return false;
  switch (c) {
    case ' ':
    case '\t':
    case ',':
    case ';':
    case '&':
    case '<':
    case '>':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Where the value of the field starting at `at` begins and how it ends, or npos when
// no field starts there.
std::size_t valueStart(std::string_view text, std::size_t at, bool& wholeLine) {
  if (at > 0 && isWordChar(text[at - 1])) return std::string_view::npos;
  for (const Field& field : kFields) {
    if (!startsWithName(text.substr(at), field.name)) continue;
    std::size_t i = at + field.name.size();
    if (i < text.size() && isWordChar(text[i])) continue;  // a longer word
    if (i < text.size() && text[i] == '"') ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '"') ++i;
    wholeLine = field.wholeLine;
    return i;
  }
  return std::string_view::npos;
}

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The value of the `digits` hex digits at `at`, when they are all there.
std::optional<unsigned> hexNumber(std::string_view text, std::size_t at, std::size_t digits) {
  if (text.size() < at + digits) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const auto digit = hexDigit(text[i]);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
  }
  return value;
}

constexpr std::size_t kMaxEscapeRun = 15;

bool sameLetter(char a, char b) { return halvex::asciiLower(a) == halvex::asciiLower(b); }

bool isCode(std::optional<unsigned> code, char c) {
  return code && *code < 0x80 && sameLetter(static_cast<char>(*code), c);
}

// Where the character `c`, written as it is, percent-encoded or JSON-escaped, ends when
// it starts at `at`; npos when it is not there. Letters match in either case: texts on
// the way change case (an exception name gets an upper-case first letter), and a value
// long enough to be a secret never matches ordinary text by accident.
std::size_t characterEnd(std::string_view text, std::size_t at, char c) {
  const char here = text[at];
  if (sameLetter(here, c)) return at + 1;
  if (here == '%') return isCode(hexNumber(text, at + 1, 2), c) ? at + 3 : std::string_view::npos;
  if (here != '\\') return std::string_view::npos;
  // Each level of JSON escaping doubles the backslashes in front of the escape. A run
  // longer than four levels is no escape of a value; not following it keeps a text of
  // backslashes from costing time by the square of its length.
  std::size_t i = at;
  while (i < text.size() && text[i] == '\\' && i - at < kMaxEscapeRun) ++i;
  if (i == text.size() || text[i] == '\\') return std::string_view::npos;
  if (text[i] == 'u') return isCode(hexNumber(text, i + 1, 4), c) ? i + 5 : std::string_view::npos;
  if ((c == '/' || c == '"') && text[i] == c) return i + 1;
  return std::string_view::npos;
}

// Where `value` ends when it starts at `at`, in any mix of the forms above; npos when
// it does not start there.
std::size_t valueEnd(std::string_view text, std::size_t at, std::string_view value) {
  for (char c : value) {
    if (at >= text.size()) return std::string_view::npos;
    at = characterEnd(text, at, c);
    if (at == std::string_view::npos) return at;
  }
  return at;
}

}  // namespace

std::string redactCredentials(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    bool wholeLine = false;
    const std::size_t start = valueStart(text, at, wholeLine);
    if (start == std::string_view::npos) {
      result += text[at++];
      continue;
    }
    std::size_t end = start;
    while (end < text.size() && !endsValue(text[end], wholeLine)) ++end;
    result.append(text.substr(at, start - at));
    if (end > start) result += kRedactedMark;
    at = end;
  }
  return result;
}

void SecretValues::add(std::string value) {
  if (value.size() < kMinimumLength) return;
  const auto longer = [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  };
  values_.insert(std::upper_bound(values_.begin(), values_.end(), value, longer), std::move(value));
}

std::string SecretValues::redact(std::string_view text) const {
  if (values_.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char here = text[at];
    std::size_t end = std::string_view::npos;
    for (const std::string& value : values_) {
      // Only these can begin a value, whatever its form.
      if (!sameLetter(here, value.front()) && here != '%' && here != '\\') continue;
      end = valueEnd(text, at, value);
      if (end != std::string_view::npos) break;
    }
    if (end == std::string_view::npos) {
      result += here;
      ++at;
      continue;
    }
    result += kRedactedMark;
    at = end;
  }
  return result;
}

}  // namespace velkora::bedrock
