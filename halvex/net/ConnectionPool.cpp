#include "halvex/net/ConnectionPool.h"

#include <algorithm>
#include <chrono>

namespace halvex::net {
namespace {

// Servers end kept connections after a minute or so without a request; one kept
// longer than this is closed rather than tried.
constexpr auto kMaxIdleAge = std::chrono::seconds(50);
constexpr std::size_t kMaxIdlePerOrigin = 128;

}  // namespace

ConnectionPool::ConnectionPool(bool watchIdle) : watchIdle_(watchIdle) {}

std::shared_ptr<HttpConnection> ConnectionPool::take(const std::string& origin) {
  std::shared_ptr<HttpConnection> connection;
  std::vector<std::shared_ptr<HttpConnection>> stale;
  {
    std::lock_guard lock(mutex_);
    auto found = idle_.find(origin);
    if (found == idle_.end()) return nullptr;
    auto& kept = found->second;
    const auto oldest = HttpConnection::Clock::now() - kMaxIdleAge;
    while (!kept.empty() && !connection) {
      auto candidate = std::move(kept.back());
      kept.pop_back();
      if (candidate->idleSince() < oldest) {
        stale.push_back(std::move(candidate));
      } else {
        connection = std::move(candidate);
      }
    }
  }
  for (auto& old : stale) old->close();
  if (connection && watchIdle_) connection->stopIdleWatch();
  return connection;
}

void ConnectionPool::give(const std::string& origin, std::shared_ptr<HttpConnection> connection) {
  connection->markIdle();
  {
    std::lock_guard lock(mutex_);
    auto& kept = idle_[origin];
    if (!shutDown_ && kept.size() < kMaxIdlePerOrigin) {
      if (watchIdle_) {
        connection->startIdleWatch([pool = weak_from_this(), origin, raw = connection.get()] {
          if (auto self = pool.lock()) self->discard(origin, raw);
        });
      }
      kept.push_back(std::move(connection));
      return;
    }
  }
  connection->close();
}

void ConnectionPool::discard(const std::string& origin, HttpConnection* connection) {
  std::shared_ptr<HttpConnection> found;
  {
    std::lock_guard lock(mutex_);
    auto entry = idle_.find(origin);
    if (entry == idle_.end()) return;
    auto& kept = entry->second;
    auto at = std::find_if(kept.begin(), kept.end(),
                           [&](const auto& candidate) { return candidate.get() == connection; });
    if (at == kept.end()) return;
    found = std::move(*at);
    kept.erase(at);
  }
  found->close();
}

void ConnectionPool::track(const std::shared_ptr<HttpConnection>& connection) {
  std::lock_guard lock(mutex_);
  std::erase_if(made_, [](const auto& weak) { return weak.expired(); });
  made_.push_back(connection);
}

void ConnectionPool::shutdown() {
  std::vector<std::shared_ptr<HttpConnection>> all;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    idle_.clear();
    for (auto& weak : made_) {
      if (auto connection = weak.lock()) all.push_back(std::move(connection));
    }
    made_.clear();
  }
  for (auto& connection : all) connection->abandon();
}

bool ConnectionPool::isShutDown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

}  // namespace halvex::net
