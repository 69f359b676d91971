#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/data/NotionObject.h"
#include "halvex/data/NotionRecords.h"
#include "halvex/net/HttpClient.h"

namespace halvex::data {

// Client of the Notion public REST API: reads pages, blocks and a block's
// children, creates a page under a parent page and searches the workspace.
//
// Every operation sends exactly one request (nothing is retried) and answers
// the decoded NotionObject, or no value on any failure. Failures never reach
// the caller: where a reason is given it is printed as one line on standard
// output (the transport error, "Server error", or the decoding error). The
// integration token is sent as the bearer credential and never printed.
//
// Thread safety: operations may run concurrently from any thread of the
// HttpClient's loop; the only changing state, the debug string, is guarded.
// The HttpClient is shared and must outlive every pending operation.
class NotionAPI {
 public:
  enum class Endpoint { pages, databases, blocks, comments, search };
  // "/v1/pages", "/v1/databases", "/v1/blocks", "/v1/comments", "/v1/search".
  static std::string_view rawValue(Endpoint endpoint);
  // Exactly those five texts; anything else gives none.
  static std::optional<Endpoint> endpoint(std::string_view rawValue);

  static constexpr std::string_view host = "https://api.notion.com";
  static constexpr std::string_view notionVersion = "2022-06-28";
  static constexpr std::chrono::seconds timeout{60};

  NotionAPI(std::string apiKey, std::shared_ptr<net::HttpClient> http);

  // A client that talks to a local stand-in of the service instead of `host`,
  // for development and tests. Only "http://127.0.0.1:<port>" is accepted, so
  // the token never travels in the clear to another machine; anything else
  // throws std::invalid_argument.
  static std::unique_ptr<NotionAPI> forLoopbackServer(std::string apiKey,
                                                      std::shared_ptr<net::HttpClient> http,
                                                      std::string baseUrl);

  // GET <endpoint>/<id><additionalPath>. The id is one path segment (a slash
  // in it is percent-encoded). A 2xx answer's body replaces the debug string
  // (as UTF-8 text, or "unknown error" when it is not valid UTF-8) before it
  // is decoded.
  boost::asio::awaitable<std::optional<NotionObject>> fetch(
      Endpoint endpoint, std::string id, std::optional<std::string> additionalPath);
  // POST /v1/pages with the parent's page id and the title. A parent without
  // a page id answers none and sends nothing. A non-2xx answer prints nothing.
  boost::asio::awaitable<std::optional<NotionObject>> createPage(NotionParent parent,
                                                                 std::string title);
  // POST /v1/search with {"query": query}.
  boost::asio::awaitable<std::optional<NotionObject>> search(std::string query);

  boost::asio::awaitable<std::optional<NotionObject>> fetchPage(std::string id);
  // The block's children: a list object whose `results` hold the child blocks.
  boost::asio::awaitable<std::optional<NotionObject>> fetchPageBlocks(std::string id);
  boost::asio::awaitable<std::optional<NotionObject>> fetchBlock(std::string id);

  void setDebugString(std::string text);
  // The body of the most recent 2xx generic fetch (or what was set); none at first.
  std::optional<std::string> getDebugString() const;

 private:
  NotionAPI(std::string apiKey, std::shared_ptr<net::HttpClient> http, std::string baseUrl);

  enum class Variant { fetch, createPage, search };
  net::HttpRequest makeRequest(std::string method, const std::string& path,
                               std::optional<std::string> body) const;
  boost::asio::awaitable<std::optional<NotionObject>> perform(net::HttpRequest request,
                                                              Variant variant);

  const std::string api_key;
  const std::shared_ptr<net::HttpClient> http_;
  const std::string baseUrl_;
  mutable std::mutex mutex_;
  std::optional<std::string> debugString;
};

// The id as one URL path segment: every byte outside the segment's unreserved
// and sub-delimiter characters is percent-encoded (a slash included), and an
// id made only of dots is encoded whole, so it cannot step out of its endpoint.
std::string percentEncodePathSegment(std::string_view id);

}  // namespace halvex::data
