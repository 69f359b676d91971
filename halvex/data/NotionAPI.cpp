/*
 * Builds HTTP requests for a JSON web API, sends them and decodes the answers. The public
 * operations assemble a path and perhaps a JSON body, makeRequest adds the base URL, headers and
 * timeouts, and perform sends the result and turns a transport error, a non-2xx status or a
 * decoding error into an empty optional. The key, client and base URL are fixed at construction,
 * so concurrent operations share only the debug string as changing state, and a mutex guards it.
 */
#include "halvex/data/NotionAPI.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>
#include <exception>
#include <stdexcept>

#include "halvex/core/ConsoleLine.h"
#include "halvex/core/DecodingError.h"
#include "halvex/core/Utf8.h"

namespace halvex::data {
namespace {

// Plain ASCII ranges, so the locale has no influence. Bytes from 0x80 up match nothing, which
// means a UTF-8 letter such as é is encoded byte by byte as %C3%A9.
bool isSegmentCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isLoopbackBaseUrl(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return false;
  const std::string_view port = url.substr(prefix.size());
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && !port.starts_with('0') &&
         value >= 1 && value <= 65535;
}

}  // namespace

std::string_view NotionAPI::rawValue(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::pages:
      return "/v1/pages";
    case Endpoint::databases:
      return "/v1/databases";
    case Endpoint::blocks:
      return "/v1/blocks";
    case Endpoint::comments:
      return "/v1/comments";
    case Endpoint::search:
      return "/v1/search";
  }
  return {};
}

std::optional<NotionAPI::Endpoint> NotionAPI::endpoint(std::string_view rawValue) {
  // This list is kept by hand: an enumerator added to the enum and to rawValue but not here would
  // never be found by its text.
  for (Endpoint e : {Endpoint::pages, Endpoint::databases, Endpoint::blocks, Endpoint::comments,
                     Endpoint::search}) {
    if (NotionAPI::rawValue(e) == rawValue) return e;
  }
  return std::nullopt;
}

NotionAPI::NotionAPI(std::string apiKey, std::shared_ptr<net::HttpClient> http)
    : NotionAPI(std::move(apiKey), std::move(http), std::string(host)) {}

NotionAPI::NotionAPI(std::string apiKey, std::shared_ptr<net::HttpClient> http, std::string baseUrl)
    : api_key(std::move(apiKey)), http_(std::move(http)), baseUrl_(std::move(baseUrl)) {}

std::unique_ptr<NotionAPI> NotionAPI::forLoopbackServer(std::string apiKey,
                                                        std::shared_ptr<net::HttpClient> http,
                                                        std::string baseUrl) {
  if (!isLoopbackBaseUrl(baseUrl)) {
    throw std::invalid_argument("not a loopback base URL (http://127.0.0.1:<port>): " + baseUrl);
  }
  // The constructor taking a base URL is private, so std::make_unique could not call it.
  return std::unique_ptr<NotionAPI>(
      new NotionAPI(std::move(apiKey), std::move(http), std::move(baseUrl)));
}

// `path` is appended to the base URL as it is, so it must start with a slash and already be
// percent-encoded.
net::HttpRequest NotionAPI::makeRequest(std::string method, const std::string& path,
                                        std::optional<std::string> body) const {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = baseUrl_ + path;
  request.connectTimeout = timeout;
  request.idleTimeout = timeout;
  request.headers.emplace_back("Authorization", "Bearer " + api_key);
  // Reads the request's own copy, because `method` was moved from above.
  if (request.method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Notion-Version", std::string(notionVersion));
  if (body) request.body = std::move(*body);
  return request;
}

boost::asio::awaitable<std::optional<NotionObject>> NotionAPI::perform(net::HttpRequest request,
                                                                       Variant variant) {
  net::HttpResponse response;
  try {
    response = co_await http_->send(std::move(request));
  } catch (const std::exception& error) {
    printConsoleLine(error.what());
    co_return std::nullopt;
  }
  // Redirect answers (3xx) that reach this point count as failures as well.
  if (response.status < 200 || response.status > 299) {
    if (variant != Variant::createPage) printConsoleLine("Server error");
    co_return std::nullopt;
  }
  // Stored before decoding, so the text of an answer that then fails to decode can still be read
  // through getDebugString.
  if (variant == Variant::fetch) {
    setDebugString(isValidUtf8(response.body) ? response.body : "unknown error");
  }
  try {
    co_return NotionObject::decode(response.body);
  } catch (const DecodingError& error) {
    printConsoleLine(error.what());
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<NotionObject>> NotionAPI::fetch(
    Endpoint endpoint, std::string id, std::optional<std::string> additionalPath) {
  std::string path = std::string(rawValue(endpoint)) + "/" + percentEncodePathSegment(id);
  // Appended without encoding, so the caller supplies the leading slash. For blocks, id "a/b" and
  // "/children", the path becomes /v1/blocks/a%2Fb/children.
  if (additionalPath) path += *additionalPath;
  co_return co_await perform(makeRequest("GET", path, std::nullopt), Variant::fetch);
}

boost::asio::awaitable<std::optional<NotionObject>> NotionAPI::createPage(NotionParent parent,
                                                                          std::string title) {
  if (!parent.page_id) co_return std::nullopt;
  // Text that is not valid UTF-8 could not be written as a JSON string; it is
  // carried with its broken sequences replaced, as any text value would be.
  boost::json::object text{{"content", toValidUtf8(title)}};
  // Title "Plan" under page "p1" serializes to
  // {"parent":{"page_id":"p1"},"properties":{"title":{"title":[{"text":{"content":"Plan"}}]}}}.
  // The outer "title" names the property and the inner one holds its list of text items.
  boost::json::object body{
      {"parent", boost::json::object{{"page_id", toValidUtf8(*parent.page_id)}}},
      {"properties",
       boost::json::object{
           {"title", boost::json::object{
                         {"title", boost::json::array{boost::json::object{{"text", text}}}}}}}}};
  co_return co_await perform(
      makeRequest("POST", std::string(rawValue(Endpoint::pages)), boost::json::serialize(body)),
      Variant::createPage);
}

boost::asio::awaitable<std::optional<NotionObject>> NotionAPI::search(std::string query) {
  boost::json::object body{{"query", toValidUtf8(query)}};
  co_return co_await perform(
      makeRequest("POST", std::string(rawValue(Endpoint::search)), boost::json::serialize(body)),
      Variant::search);
}

// Not a coroutine itself: it hands back fetch's awaitable. That works because fetch takes its
// arguments by value and keeps them in its own frame; with reference parameters they would dangle
// once this function returns.
boost::asio::awaitable<std::optional<NotionObject>> NotionAPI::fetchPage(std::string id) {
  return fetch(Endpoint::pages, std::move(id), std::nullopt);
}

boost::asio::awaitable<std::optional<NotionObject>> NotionAPI::fetchPageBlocks(std::string id) {
  return fetch(Endpoint::blocks, std::move(id), std::string("/children"));
}

boost::asio::awaitable<std::optional<NotionObject>> NotionAPI::fetchBlock(std::string id) {
  return fetch(Endpoint::blocks, std::move(id), std::nullopt);
}

void NotionAPI::setDebugString(std::string text) {
  std::lock_guard lock(mutex_);
  debugString = std::move(text);
}

std::optional<std::string> NotionAPI::getDebugString() const {
  std::lock_guard lock(mutex_);
  // Copied while the lock is held, so a later setDebugString cannot change what the caller
  // received.
  return debugString;
}

// Expects a raw id: '%' is itself encoded, so an id that already holds "%2F" would come out as
// "%252F". A dot stays as it is in "a.b", but ".." becomes "%2E%2E".
std::string percentEncodePathSegment(std::string_view id) {
  const bool onlyDots = !id.empty() && id.find_first_not_of('.') == std::string_view::npos;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  // The unsigned type matters: with a signed char, a byte from 0x80 up would shift to a negative
  // index into `hex`. For '/', 0x2F, the two digits are hex[2] and hex[15], giving "%2F".
  for (unsigned char c : id) {
    if (!onlyDots && isSegmentCharacter(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace halvex::data
