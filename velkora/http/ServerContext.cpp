/*
 * Turns exceptions into error answers and keeps the registry through which a shutdown reaches live
 * connections. Each shutdown step goes through beginClosing(), which turns newcomers away and
 * hands back strong references, so the connections are called with the mutex released and may call
 * remove().
 */
#include "velkora/http/ServerContext.h"

#include <boost/beast/http/status.hpp>

#include "velkora/http/Connection.h"

namespace velkora::http {

namespace bhttp = boost::beast::http;

ErrorResponse ServerContext::errorFor(std::exception_ptr error) const {
  std::optional<ErrorResponse> mapped;
  if (errorMapper) {
    try {
      mapped = errorMapper(error);
    } catch (...) {
      // A failing mapper must not take the connection down; the defaults still answer.
    }
  }
  ErrorResponse response = mapped ? std::move(*mapped) : defaultErrorResponse(error);
  if (bhttp::to_status_class(response.status) == bhttp::status_class::server_error)
    logger.log(Logger::Level::warning, "Request failed: " + response.message);
  return response;
}

bool ServerContext::add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  connections_.emplace(connection.get(), connection);
  return true;
}

void ServerContext::remove(Connection* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
  // Checked here as well as in beginClosing(), since the last connection may leave after closing
  // has begun.
  if (closing_ && connections_.empty()) drained.close();
}

std::vector<std::shared_ptr<Connection>> ServerContext::beginClosing() {
  std::vector<std::shared_ptr<Connection>> live;
  std::lock_guard lock(mutex_);
  closing_ = true;
  // An expired entry not yet removed is skipped, but still holds back `drained`.
  for (auto& [key, weak] : connections_)
    if (auto connection = weak.lock()) live.push_back(std::move(connection));
  if (connections_.empty()) drained.close();
  return live;
}

void ServerContext::drainAll() {
  for (auto& connection : beginClosing()) connection->drain();
}

void ServerContext::endStreams() {
  // Set before the connections are collected, so a stream that begins after its connection was
  // asked still sees it.
  streamsEnding = true;
  for (auto& connection : beginClosing()) connection->endStream();
}

void ServerContext::closeAll() {
  for (auto& connection : beginClosing()) connection->close();
}

}  // namespace velkora::http
