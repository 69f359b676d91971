/*
 * Hands each request to one of several AsioHttpClients, built one per executor and stored at the
 * same index, which pick() relies on.
 */
#include "halvex/net/SpreadHttpClient.h"

#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "halvex/net/AsioHttpClient.h"

namespace halvex::net {

SpreadHttpClient::SpreadHttpClient(const std::vector<boost::asio::any_io_executor>& executors,
                                   IdleConnections idle)
    : executors_(executors) {
  if (executors_.empty()) throw std::invalid_argument("SpreadHttpClient needs an executor");
  clients_.reserve(executors_.size());
  for (const auto& executor : executors_) {
    clients_.push_back(std::make_shared<AsioHttpClient>(executor, idle));
  }
}

HttpClient& SpreadHttpClient::pick() {
  for (std::size_t i = 0; i < executors_.size(); ++i) {
    // target() gives null for an executor of another type, whose client is then reached only by
    // turn.
    auto* loop = executors_[i].target<boost::asio::io_context::executor_type>();
    if (loop && loop->running_in_this_thread()) return *clients_[i];
  }
  // With three clients the turns go 0, 1, 2, 0; relaxed order is enough because the counter guards
  // no other data.
  return *clients_[next_.fetch_add(1, std::memory_order_relaxed) % clients_.size()];
}

boost::asio::awaitable<HttpResponse> SpreadHttpClient::send(HttpRequest request) {
  return pick().send(std::move(request));
}

boost::asio::awaitable<std::unique_ptr<HttpStream>> SpreadHttpClient::open(HttpRequest request) {
  return pick().open(std::move(request));
}

}  // namespace halvex::net
