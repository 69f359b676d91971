/*
 * Writes the text that a request signature covers, together with the list of signed header names.
 * canonicalRequest wraps the headers in views and passes them to buildCanonicalRequest, which
 * sorts them and appends method, path, query, headers, name list and payload hash in that fixed
 * order. The name list is gathered in the header loop, so it is complete only once that loop has
 * ended.
 */
#include "velkora/bedrock/CanonicalRequest.h"

#include <algorithm>

#include "halvex/core/AsciiCase.h"
#include "velkora/bedrock/CanonicalUri.h"

namespace velkora::bedrock {

namespace {

using halvex::asciiLower;
using halvex::equalsIgnoringAsciiCase;

void appendCanonicalHeaderValue(std::string& out, std::string_view value) {
  // Almost every value is already canonical; long tokens are then copied whole.
  const bool edgeBlank = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                            value.back() == ' ' || value.back() == '\t');
  if (!edgeBlank && value.find('\t') == std::string_view::npos &&
      value.find("  ") == std::string_view::npos) {
    out += value;
    return;
  }
  bool started = false;
  bool pendingBlank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // False until a character has been written, which drops leading blanks; trailing ones vanish
      // because a blank is written only ahead of a further character. " a  b " becomes "a b".
      pendingBlank = started;
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    started = true;
    out.push_back(c);
  }
}

void appendLower(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(asciiLower(c));
}

}  // namespace

CanonicalRequest canonicalRequest(std::string_view method, std::string_view wirePath,
                                  std::string_view rawQuery,
                                  const halvex::net::HttpHeaders& headersToSign,
                                  std::string_view payloadHash) {
  // The views point into `headersToSign`, so sorting them leaves the caller's headers in their
  // order.
  std::vector<HeaderView> headers;
  headers.reserve(headersToSign.size());
  for (const auto& [name, value] : headersToSign) headers.push_back({name, value});
  CanonicalRequest result;
  buildCanonicalRequest(result.text, result.signedHeaders, method, wirePath, rawQuery, headers,
                        payloadHash);
  return result;
}

void buildCanonicalRequest(std::string& text, std::string& signedHeaders, std::string_view method,
                           std::string_view wirePath, std::string_view rawQuery,
                           std::vector<HeaderView>& headers, std::string_view payloadHash) {
  // Stable, so the values of a repeated name keep the order in which they were sent.
  std::stable_sort(headers.begin(), headers.end(), [](const HeaderView& a, const HeaderView& b) {
    return halvex::lessIgnoringAsciiCase(a.name, b.name);
  });
  text.clear();
  signedHeaders.clear();
  text += method;
  text += '\n';
  appendCanonicalUri(text, wirePath);
  text += '\n';
  // An empty query still takes up its own, empty line.
  if (!rawQuery.empty()) text += canonicalQueryString(rawQuery);
  text += '\n';
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // Sorting has put equal names side by side, so a look at the previous one is enough. "X-A: 1"
    // followed by "x-a: 2" gives "x-a:1,2", with the name listed once.
    if (i > 0 && equalsIgnoringAsciiCase(headers[i].name, headers[i - 1].name)) {
      text.back() = ',';  // the '\n' of the previous value
    } else {
      if (!signedHeaders.empty()) signedHeaders += ';';
      appendLower(signedHeaders, headers[i].name);
      appendLower(text, headers[i].name);
      text += ':';
    }
    appendCanonicalHeaderValue(text, headers[i].value);
    text += '\n';
  }
  // An empty line closes the header block, in addition to the line end of the last header.
  text += '\n';
  text += signedHeaders;
  text += '\n';
  text += payloadHash;
}

}  // namespace velkora::bedrock
