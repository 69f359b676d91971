#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "halvex/net/HttpClient.h"

namespace halvex::net {

// Several HttpClients, one per event-loop thread, behind one HttpClient: a request
// goes to the client whose io_context runs the calling thread (no hop between
// threads), or, from any other thread, to the next client in turn.
class SpreadHttpClient final : public HttpClient {
 public:
  // `executors` must be io_context executors; at least one.
  SpreadHttpClient(const std::vector<boost::asio::any_io_executor>& executors,
                   IdleConnections idle);

  boost::asio::awaitable<HttpResponse> send(HttpRequest request) override;
  boost::asio::awaitable<std::unique_ptr<HttpStream>> open(HttpRequest request) override;

 private:
  HttpClient& pick();

  std::vector<boost::asio::any_io_executor> executors_;
  std::vector<std::shared_ptr<HttpClient>> clients_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace halvex::net
