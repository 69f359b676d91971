/*
 * Imitates a small part of the Notion API from two maps that the test fills with store() and
 * script(). The HTTP server calls answer() on its connection threads, so one mutex covers the maps
 * and the page counter. A request is matched in order: scripted reply, credentials, then method
 * and target, with 400 for whatever is left.
 */
#include "tests/support/FakeNotionServer.h"

#include <boost/json.hpp>

namespace velkora::testing {
namespace {

FakeHttpReply json(int status, std::string body) {
  FakeHttpReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

FakeHttpReply error(int status, const std::string& code, const std::string& message) {
  return json(status,
              boost::json::serialize(boost::json::object{
                  {"object", "error"}, {"status", status}, {"code", code}, {"message", message}}));
}

}  // namespace

FakeNotionServer::FakeNotionServer(std::string token)
    : token_(std::move(token)),
      server_([this](const FakeHttpRequest& request) { return answer(request); }) {}

void FakeNotionServer::store(const std::string& target, std::string json) {
  std::lock_guard lock(mutex_);
  stored_[target] = std::move(json);
}

// The key is method, space and target, such as "GET /v1/pages/abc", and answer() builds the same
// one. The match is exact, so a query string is part of it; scripting the same key again replaces
// the reply.
void FakeNotionServer::script(const std::string& method, const std::string& target,
                              FakeHttpReply reply) {
  std::lock_guard lock(mutex_);
  scripted_[method + " " + target] = std::move(reply);
}

FakeHttpReply FakeNotionServer::answer(const FakeHttpRequest& request) {
  std::lock_guard lock(mutex_);
  // Looked up before the credentials, so a scripted reply also reaches requests without a token.
  // It stays in the map and answers every repeat.
  if (auto it = scripted_.find(request.method + " " + request.target); it != scripted_.end()) {
    return it->second;
  }
  // A missing header gives an empty optional, which is unequal to any string, so it fails this
  // comparison too.
  if (request.header("Authorization") != "Bearer " + token_ || !request.header("Notion-Version")) {
    return error(401, "unauthorized", "API token is invalid.");
  }
  if (request.method == "GET") {
    if (auto it = stored_.find(request.target); it != stored_.end()) return json(200, it->second);
    return error(404, "object_not_found", "Could not find " + request.target);
  }
  if (request.method == "POST" && request.target == "/v1/pages") {
    boost::system::error_code ec;
    auto body = boost::json::parse(request.body, ec);
    if (ec || !body.is_object()) return error(400, "invalid_json", "Body is not JSON.");
    boost::json::object page{{"object", "page"},
                             {"id", "created-" + std::to_string(++created_)},
                             {"url", "https://notion.invalid/created"}};
    if (auto* parent = body.as_object().if_contains("parent")) {
      boost::json::object withType = parent->as_object();
      // emplace() adds the type only where the client sent none; a type already present is kept.
      withType.emplace("type", "page_id");
      page["parent"] = withType;
    }
    if (auto* props = body.as_object().if_contains("properties")) {
      boost::json::object title = props->as_object().at("title").as_object();
      title.emplace("id", "title");
      for (auto& element : title["title"].as_array()) element.as_object().emplace("type", "text");
      page["properties"] = boost::json::object{{"title", title}};
    }
    return json(200, boost::json::serialize(page));
  }
  if (request.method == "POST" && request.target == "/v1/search") {
    boost::json::array results;
    for (const auto& [target, body] : stored_) {
      // The prefix leaves out stored blocks and their children. Results come in the map's key
      // order, and the search text in the request has no effect.
      if (target.starts_with("/v1/pages/")) results.push_back(boost::json::parse(body));
    }
    return json(200, boost::json::serialize(boost::json::object{
                         {"object", "list"}, {"results", results}, {"has_more", false}}));
  }
  return error(400, "invalid_request_url", "Invalid request URL.");
}

}  // namespace velkora::testing
