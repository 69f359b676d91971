#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velkora::testing {

// The listening side of the test servers: a socket on 127.0.0.1 with an ephemeral
// port whose accepted connections are each served on a thread of their own. The
// connection's descriptor belongs to the acceptor, which shuts it down and closes it
// once `serve` returns. stop() (and the destructor) stops accepting, shuts every
// connection down, which ends blocked reads and sleepUnlessStopped(), and joins the
// threads; an owner whose `serve` uses its own members calls it before they go.
class LoopbackAcceptor {
 public:
  // Called with the connection's descriptor and its index (0 for the first).
  using Serve = std::function<void(int fd, int index)>;

  explicit LoopbackAcceptor(Serve serve);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  void stop();
  std::uint16_t port() const noexcept { return port_; }
  int connectionsAccepted() const;
  // Blocks until `count` connections have ended; false if not within `limit`.
  bool waitForClosedConnections(int count, std::chrono::milliseconds limit) const;
  // Waits; false when cut short by stop().
  bool sleepUnlessStopped(std::chrono::milliseconds duration);

 private:
  void acceptLoop();
  void run(int fd, int index);

  Serve serve_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::set<int> openSockets_;
  std::vector<std::thread> connections_;
  int accepted_ = 0;
  int closed_ = 0;
};

}  // namespace velkora::testing
