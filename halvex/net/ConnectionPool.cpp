#include "halvex/net/ConnectionPool.h"

#include <algorithm>
#include <chrono>

namespace halvex::net {
namespace {

// Servers end kept connections after a minute or so without a request; one kept
// longer than this is closed rather than tried.
constexpr auto kMaxIdleAge = std::chrono::seconds(50);
constexpr std::size_t kMaxIdlePerOrigin = 128;
constexpr auto kSweepInterval = std::chrono::seconds(1);

}  // namespace

ConnectionPool::ConnectionPool(boost::asio::any_io_executor executor, bool watchIdle)
    : watchIdle_(watchIdle), sweepTimer_(std::move(executor)) {}

std::shared_ptr<HttpConnection> ConnectionPool::take(const std::string& origin) {
  for (;;) {
    std::shared_ptr<HttpConnection> candidate;
    {
      std::lock_guard lock(mutex_);
      auto found = idle_.find(origin);
      if (found == idle_.end() || found->second.empty()) return nullptr;
      candidate = std::move(found->second.back());
      found->second.pop_back();
    }
    // A connection the peer has closed, or on which it sent what nobody asked for,
    // is found out here, before a request is written on it: a request that must not
    // be sent twice can then go out on a new connection at once, and stray bytes are
    // never read as the next answer. Looked at outside the lock: it costs a syscall.
    if (candidate->idleSince() >= HttpConnection::Clock::now() - kMaxIdleAge &&
        candidate->stillQuiet()) {
      return candidate;
    }
    candidate->close();
  }
}

void ConnectionPool::give(const std::string& origin, std::shared_ptr<HttpConnection> connection) {
  connection->markIdle();
  {
    std::lock_guard lock(mutex_);
    auto& kept = idle_[origin];
    if (!shutDown_ && kept.size() < kMaxIdlePerOrigin) {
      kept.push_back(std::move(connection));
      if (watchIdle_ && !sweeping_) armSweepLocked();
      return;
    }
  }
  connection->close();
}

void ConnectionPool::armSweepLocked() {
  sweeping_ = true;
  sweepTimer_.expires_after(kSweepInterval);
  sweepTimer_.async_wait([pool = weak_from_this()](const boost::system::error_code& error) {
    if (auto self = pool.lock(); self && !error) self->sweep();
  });
}

void ConnectionPool::sweep() {
  std::vector<std::shared_ptr<HttpConnection>> closed;
  std::lock_guard lock(mutex_);
  sweeping_ = false;
  if (shutDown_) return;
  bool anyKept = false;
  for (auto& [origin, kept] : idle_) {
    for (auto& connection : kept) {
      if (!connection->stillQuiet()) closed.push_back(std::move(connection));
    }
    std::erase(kept, nullptr);
    anyKept = anyKept || !kept.empty();
  }
  for (auto& connection : closed) connection->close();
  if (anyKept) armSweepLocked();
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
    sweepTimer_.cancel();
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
