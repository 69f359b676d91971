/*
 * Decides whether the Transfer-Encoding of a request gives its body an end that can be found.
 * checkTransferCoding() first gathers the codings of every such field into one list, refusing
 * malformed names on the way, then judges that list from its end. The order of the checks settles
 * which answer a list with several faults gets.
 */
#include "velkora/http/RequestFraming.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::http {

namespace bhttp = boost::beast::http;

namespace {

bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

ErrorResponse refusal(bhttp::status status, std::string message) {
  return ErrorResponse{status, std::move(message), "", std::nullopt, std::nullopt};
}

}  // namespace

std::optional<ErrorResponse> checkTransferCoding(const bhttp::fields& headers) {
  // Each element as sent: its name, and whether parameters follow it.
  struct Coding {
    // A view into the header field, so `headers` must stay unchanged while the list is in use.
    std::string_view name;
    bool parameters;
  };
  std::vector<Coding> codings;
  auto fields = headers.equal_range(bhttp::field::transfer_encoding);
  for (auto it = fields.first; it != fields.second; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view element = trimmed(list.substr(0, comma));
      // Steps past the comma, or empties the list to end the loop: "gzip, chunked" yields "gzip",
      // then " chunked", which is trimmed.
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (element.empty()) continue;
      // "chunked;q=1" gives the name "chunked" with parameters noted; ";q=1" gives an empty name
      // and is refused below.
      const std::size_t semicolon = element.find(';');
      const std::string_view name = trimmed(element.substr(0, semicolon));
      if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar))
        return refusal(bhttp::status::bad_request,
                       "Malformed request: a transfer coding is not a token.");
      codings.push_back({name, semicolon != std::string_view::npos});
    }
  }
  const auto isChunked = [](const Coding& coding) {
    return boost::beast::iequals(coding.name, "chunked");
  };
  // The empty test must come first, as back() needs an element. Headers without any
  // Transfer-Encoding also end here with 400, so call this only when the field is present.
  if (codings.empty() || !isChunked(codings.back()))
    return refusal(bhttp::status::bad_request,
                   "Malformed request: a transfer coding must end in chunked.");
  if (codings.back().parameters)
    return refusal(bhttp::status::bad_request,
                   "Malformed request: the chunked coding takes no parameters.");
  // With the final chunked removed, another one is a repeat: "gzip, chunked, chunked" gets 400,
  // while "gzip, chunked" leaves only gzip and gets 501.
  codings.pop_back();
  for (const auto& coding : codings)
    if (isChunked(coding))
      return refusal(bhttp::status::bad_request,
                     "Malformed request: chunked may be applied only once.");
  if (!codings.empty())
    return refusal(bhttp::status::not_implemented,
                   "Transfer coding not implemented: " + std::string(codings.front().name) + ".");
  return std::nullopt;
}

}  // namespace velkora::http
