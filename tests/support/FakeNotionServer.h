#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeHttpServer.h"

namespace velkora::testing {

// A local stand-in for the Notion REST API on 127.0.0.1, recording every
// request. Requests without "Authorization: Bearer <token>" or without a
// "Notion-Version" header are answered 401. GET of a page, a block or a
// block's children answers what was stored for it, else 404 with Notion's
// error object; POST /v1/pages answers a new page carrying the title sent;
// POST /v1/search answers a list of the stored pages. A scripted reply for a
// method and target replaces all of that for its requests.
class FakeNotionServer {
 public:
  explicit FakeNotionServer(std::string token = "secret-token");

  // "http://127.0.0.1:<port>".
  std::string baseUrl() const { return server_.url(); }

  // `target` is the request target as sent, e.g. "/v1/pages/abc".
  void store(const std::string& target, std::string json);
  void script(const std::string& method, const std::string& target, FakeHttpReply reply);

  std::vector<FakeHttpRequest> requests() const { return server_.requests(); }

 private:
  FakeHttpReply answer(const FakeHttpRequest& request);

  std::string token_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> stored_;
  std::map<std::string, FakeHttpReply> scripted_;
  int created_ = 0;
  FakeHttpServer server_;  // last: it calls answer() until it is destroyed
};

}  // namespace velkora::testing
