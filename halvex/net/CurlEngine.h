#pragma once

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "halvex/net/CurlTransfer.h"

namespace halvex::net {

// One libcurl multi handle driven by an Asio strand: libcurl's sockets are
// watched with the reactor and its timer is an Asio timer, so transfers cost no
// thread and never block the loop.
//
// With `watchIdle`, connections libcurl keeps for reuse stay watched by the reactor
// while idle, and one the peer closes meanwhile (a server's keep-alive time running
// out) is closed within about a second rather than lingering half-closed until the
// next transfer happens to look at the pool. Without it nothing of the engine stays
// pending on the loop once the last transfer has ended.
//
// Shared (shared_ptr) by the client and its streams. Every member function other
// than strand() must run on strand(); pending waits keep the engine alive until
// shutdown() cancels them. The execution context must outlive the engine.
class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  CurlEngine(boost::asio::any_io_executor executor, bool watchIdle);
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  const Strand& strand() const noexcept { return strand_; }

  // Hands the transfer to libcurl; its handlers learn the outcome. After
  // shutdown() the transfer fails at once as cancelled.
  void start(std::shared_ptr<CurlTransfer> transfer);
  // Takes the transfer away from libcurl (if it still runs) and fails it with `error`.
  void abort(const std::shared_ptr<CurlTransfer>& transfer, HttpError error);
  // Lets a transfer paused for a full read buffer continue.
  void resume(const std::shared_ptr<CurlTransfer>& transfer);
  // Aborts every transfer and releases the loop's resources.
  void shutdown();

 private:
  struct Socket {
    explicit Socket(const Strand& strand) : descriptor(strand) {}
    boost::asio::posix::stream_descriptor descriptor;
    curl_socket_t fd = CURL_SOCKET_BAD;
    int wanted = 0;
    // The transfer that uses it (while not idle).
    CURL* easy = nullptr;
    bool readPending = false;
    bool writePending = false;
    bool gone = false;
    // Back in libcurl's pool: no transfer uses it until libcurl hands it out again.
    bool idle = false;
    // Became readable while idle: the peer has closed it (or broken the protocol).
    bool peerClosed = false;
    // Shut down here for holding bytes nobody asked for.
    bool strayEnded = false;
  };

  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
  static int onCloseSocket(void* self, curl_socket_t fd);

  void watch(CURL* easy, curl_socket_t fd, int what);
  void forget(curl_socket_t fd);
  void arm(const std::shared_ptr<Socket>& socket);
  void act(curl_socket_t fd, int events);
  void collectFinished();
  void sweepAt(std::chrono::steady_clock::time_point when);
  void sweep();
  void detach(const std::shared_ptr<CurlTransfer>& transfer);
  // Looks at every kept connection (one non-blocking peek each) and ends those
  // holding bytes nobody asked for, before libcurl may hand one to a transfer.
  void endStrayConnections();
  void schedulePrune();
  void probe();
  void probeFinished();

  Strand strand_;
  const bool watchIdle_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  std::uint64_t timerGeneration_ = 0;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::map<CURL*, std::shared_ptr<CurlTransfer>> transfers_;
  // libcurl drops dead pooled connections only while it sets up a transfer, so a
  // transfer that fails before any network I/O is started to make it look.
  CURL* prober_ = nullptr;
  bool probing_ = false;
  bool pruneScheduled_ = false;
  int fruitlessProbes_ = 0;
  std::size_t closedSinceProbe_ = 0;
  std::chrono::steady_clock::time_point lastProbe_{};
  boost::asio::steady_timer pruneTimer_;
  // One timer for the idle deadlines of all transfers, due at the earliest of them.
  boost::asio::steady_timer sweepTimer_;
  std::optional<std::chrono::steady_clock::time_point> sweepDue_;
  std::uint64_t sweepGeneration_ = 0;
  bool shutDown_ = false;
  bool destroying_ = false;
};

}  // namespace halvex::net
