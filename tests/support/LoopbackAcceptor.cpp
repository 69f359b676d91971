/*
 * Accepts loopback connections on one thread and runs the owner's callback for each on another.
 * The mutex guards the stop flag, the open descriptors, the thread list and the counters, and the
 * condition variable reports closed connections and the stop. Descriptors are closed under that
 * mutex, so stop() cannot shut down a number that has since been reused.
 */
#include "tests/support/LoopbackAcceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velkora::testing {

LoopbackAcceptor::LoopbackAcceptor(Serve serve) : serve_(std::move(serve)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("test server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname() then writes the chosen port back into address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  stop();
  ::close(listener_);
}

void LoopbackAcceptor::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call has nothing to do, as when the destructor follows an owner's own stop().
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // Joined first: after this no connection thread can be added to the list.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Moved out so that the joins happen without the lock, which run() needs in order to finish.
    threads = std::move(connections_);
  }
  for (auto& thread : threads) thread.join();
}

int LoopbackAcceptor::connectionsAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool LoopbackAcceptor::waitForClosedConnections(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
}

bool LoopbackAcceptor::sleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The wait yields the value of stopping_, so a full sleep gives true and a stop gives false.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void LoopbackAcceptor::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // A connection accepted while stop() ran is not in openSockets_ and missed its shutdown, so it
    // is closed here unserved.
    if (stopping_) {
      ::close(fd);
      return;
    }
    openSockets_.insert(fd);
    const int index = accepted_++;
    connections_.emplace_back([this, fd, index] { run(fd, index); });
  }
}

void LoopbackAcceptor::run(int fd, int index) {
  serve_(fd, index);
  std::lock_guard lock(mutex_);
  openSockets_.erase(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  ++closed_;
  changed_.notify_all();
}

}  // namespace velkora::testing
