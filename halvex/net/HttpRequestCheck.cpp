/*
 * Vets a request and yields its parsed URL: the method and header names must be non-empty tokens
 * and header values free of CR, LF and NUL, else invalidRequest is thrown. A separate test tells
 * which methods are idempotent.
 */
#include "halvex/net/HttpRequestCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace halvex::net {
namespace {

// Checked on every request, headers with long signed values among them: a table and
// memchr instead of a search per character.
constexpr auto kTokenChars = [] {
  std::array<bool, 256> table{};
  for (unsigned char c = '0'; c <= '9'; ++c) table[c] = true;
  for (unsigned char c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (unsigned char c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) table[c] = true;
  return table;
}();

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // char may be signed: without the cast a byte like 0xE9 would give a negative index, while
    // with it entry 233 is read, which is false.
    return kTokenChars[static_cast<unsigned char>(c)];
  });
}

bool hasLineBreak(std::string_view text) {
  // A CR or LF within a value would end its header line early and turn the rest into further
  // lines.
  return std::memchr(text.data(), '\n', text.size()) != nullptr ||
         std::memchr(text.data(), '\r', text.size()) != nullptr ||
         std::memchr(text.data(), '\0', text.size()) != nullptr;
}

}  // namespace

HttpUrl checkRequest(const HttpRequest& request) {
  const auto invalid = [](const char* what) {
    return HttpError(HttpError::Kind::invalidRequest, what);
  };
  if (!isToken(request.method)) throw invalid("invalid request method");
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || hasLineBreak(value)) throw invalid("invalid request header");
  }
  return HttpUrl::parse(request.url);
}

bool idempotentMethod(std::string_view method) {
  // Methods are case-sensitive in HTTP, so "get" does not count.
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS" || method == "TRACE";
}

}  // namespace halvex::net
