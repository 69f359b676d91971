/*
 * Decides whether a request was addressed to this service on the loopback interface, judging its
 * Host, its Origin and an absolute target. All three end in isLoopbackAuthority(), which splits a
 * host from an optional port. The two request checks answer with a 403 or with nothing;
 * takeOriginForm() also rewrites the head, but only after the authority has passed.
 */
#include "velkora/http/LoopbackGuard.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace velkora::http {

namespace bhttp = boost::beast::http;

namespace {

ErrorResponse forbidden(std::string message) {
  return ErrorResponse{bhttp::status::forbidden, std::move(message), "", std::nullopt,
                       std::nullopt};
}

const char* const kNotLoopback =
    "This service answers only requests addressed to the loopback interface.";

}  // namespace

bool isLoopbackAuthority(std::string_view authority, std::optional<unsigned short> port) {
  std::string_view host = authority;
  std::optional<std::string_view> portText;
  std::size_t colon = authority.rfind(':');
  // A ']' after the last colon means that colon belongs to the IPv6 literal: "[::1]" stays whole,
  // while "[::1]:8080" splits into "[::1]" and "8080".
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
  }
  if (!boost::beast::iequals(host, "127.0.0.1") && !boost::beast::iequals(host, "localhost") &&
      host != "[::1]")
    return false;
  if (portText) {
    // At most five digits keep the value below 100000, so the sum cannot overflow. "localhost:"
    // with nothing after the colon is refused.
    if (portText->empty() || portText->size() > 5) return false;
    if (portText->size() > 1 && portText->front() == '0') return false;
    unsigned value = 0;
    for (char c : *portText) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    return !port || value == *port;
  }
  return true;
}

std::optional<ErrorResponse> checkLoopbackRequest(const bhttp::fields& headers, unsigned version,
                                                  unsigned short port) {
  const std::size_t hosts = headers.count(bhttp::field::host);
  const bool hostless = hosts == 0 && version < 11;
  // The count is tested before the value because operator[] shows only one of several Host fields.
  // An HTTP/1.0 request that does send Host is judged like any other.
  if (!hostless && (hosts != 1 || !isLoopbackAuthority(headers[bhttp::field::host], port)))
    return forbidden(kNotLoopback);

  auto origins = headers.equal_range(bhttp::field::origin);
  for (auto it = origins.first; it != origins.second; ++it) {
    std::string_view origin = it->value();
    std::string_view rest;
    if (origin.substr(0, 7) == "http://")
      rest = origin.substr(7);
    else if (origin.substr(0, 8) == "https://")
      rest = origin.substr(8);
    else
      return forbidden("Requests from web pages are not allowed.");
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (!isLoopbackAuthority(rest, std::nullopt))
      return forbidden("Requests from web pages are not allowed.");
  }
  return std::nullopt;
}

std::optional<ErrorResponse> takeOriginForm(bhttp::request_header<>& head, unsigned short port) {
  const std::string_view target = head.target();
  constexpr std::string_view scheme = "http://";
  if (target.empty() || target.front() == '/' || target.size() < scheme.size() ||
      !boost::beast::iequals(target.substr(0, scheme.size()), scheme))
    return std::nullopt;
  const std::string_view rest = target.substr(scheme.size());
  // npos is the largest size_t, so min() picks the delimiter that comes first, or npos when there
  // is neither.
  const std::size_t pathStart = std::min(rest.find('/'), rest.find('?'));
  const std::string_view authority = rest.substr(0, pathStart);
  if (!isLoopbackAuthority(authority, port)) return forbidden(kNotLoopback);
  const std::string_view path =
      pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  // Copied first: `path` points into the target being replaced.
  std::string originForm;
  if (!path.starts_with('/')) originForm.push_back('/');
  originForm.append(path);
  head.target(originForm);
  return std::nullopt;
}

}  // namespace velkora::http
