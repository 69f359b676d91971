#include "velkora/bedrock/CredentialRedaction.h"

#include <array>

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

}  // namespace velkora::bedrock
