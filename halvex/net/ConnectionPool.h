#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "halvex/net/HttpConnection.h"

namespace halvex::net {

// The connections of one client: those kept for reuse, by origin, and a record of
// every one made so that a client going away can end the exchanges still running.
// Thread-safe.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // With `watchIdle`, the kept connections are looked at once a second while there
  // are any (a timer on `executor`), and one the peer has closed is closed here too;
  // without, such a connection is found out when next taken.
  ConnectionPool(boost::asio::any_io_executor executor, bool watchIdle);

  // A kept connection to `origin`, the most recently used first, that is still open
  // and quiet (see HttpConnection::stillQuiet); null when none. Those found closed,
  // holding stray bytes or too old are closed on the way.
  std::shared_ptr<HttpConnection> take(const std::string& origin);
  // Keeps a connection whose exchange ended cleanly and that the server keeps open.
  void give(const std::string& origin, std::shared_ptr<HttpConnection> connection);
  // Records a new connection (before it is used).
  void track(const std::shared_ptr<HttpConnection>& connection);
  // Closes every kept connection and abandons every one in use; later gives are
  // closed at once.
  void shutdown();
  bool isShutDown() const;

 private:
  void armSweepLocked();
  void sweep();

  const bool watchIdle_;
  mutable std::mutex mutex_;
  boost::asio::steady_timer sweepTimer_;
  bool sweeping_ = false;
  bool shutDown_ = false;
  std::unordered_map<std::string, std::vector<std::shared_ptr<HttpConnection>>> idle_;
  std::vector<std::weak_ptr<HttpConnection>> made_;
};

}  // namespace halvex::net
