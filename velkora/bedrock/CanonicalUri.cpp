/*
 * Builds the path and query text that goes into a request signature. A path passes through
 * normalizePath only when it may hold segments to remove, then through appendUriEncoded, so
 * escapes already in it are encoded again. A query is split into parameters, and each name and
 * value is decoded and re-encoded before sorting. The append forms write to the end of a caller's
 * string; uriEncode and canonicalUri wrap them with a fresh one.
 */
#include "velkora/bedrock/CanonicalUri.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace velkora::bedrock {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query parameters arrive encoded in whatever style the caller chose; decoding
// before the strict re-encoding makes "a:b" and "a%3Ab" sign alike, as the server
// canonicalises them.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, so "100%" stays "100%" and
    // later encodes to "100%25".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// RFC 3986 dot-segment removal, with empty segments (repeated slashes) dropped too.
std::string normalizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is ignored: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  // The segments carry no slashes, so a directory ending is put back here: "/a/b/.." becomes
  // "/a/".
  const bool trailingSlash =
      path.size() > 1 && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
  if (out.empty() || trailingSlash) out += '/';
  return out;
}

}  // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  appendUriEncoded(out, text, keepSlash);
  return out;
}

void appendUriEncoded(std::string& out, std::string_view text, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (char raw : text) {
    // Where char is signed, a byte such as 0xC3 would shift to a negative table index; as unsigned
    // it gives digits 12 and 3, "%C3".
    const auto c = static_cast<unsigned char>(raw);
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out.push_back(raw);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
}

std::string canonicalUri(std::string_view wirePath) {
  std::string out;
  appendCanonicalUri(out, wirePath);
  return out;
}

void appendCanonicalUri(std::string& out, std::string_view wirePath) {
  // A path with no empty, "." or ".." segment is already normal; only the encoding is left.
  const bool normal = wirePath.starts_with('/') && wirePath.find("//") == std::string_view::npos &&
                      wirePath.find("/.") == std::string_view::npos;
  // The string from normalizePath lives until this call returns, which keeps the view valid;
  // storing that view in a local first would leave it dangling.
  appendUriEncoded(out, normal ? wirePath : std::string_view(normalizePath(wirePath)),
                   /*keepSlash=*/true);
}

std::string canonicalQueryString(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> parameters;
  std::size_t start = 0;
  while (start < rawQuery.size()) {
    std::size_t end = rawQuery.find('&', start);
    if (end == std::string_view::npos) end = rawQuery.size();
    const std::string_view item = rawQuery.substr(start, end - start);
    if (!item.empty()) {
      // Only the first '=' splits: "a=b=c" is written "a=b%3Dc", and a bare "a" becomes "a=".
      const std::size_t equals = item.find('=');
      const std::string_view name = item.substr(0, equals);
      const std::string_view value =
          equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
      // Splitting comes before decoding, so an encoded "%26" stays inside its value instead of
      // starting a new parameter.
      parameters.emplace_back(uriEncode(percentDecode(name)), uriEncode(percentDecode(value)));
    }
    start = end + 1;
  }
  std::sort(parameters.begin(), parameters.end());
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

}  // namespace velkora::bedrock
