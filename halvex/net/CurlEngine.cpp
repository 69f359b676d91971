#include "halvex/net/CurlEngine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <utility>
#include <vector>

namespace halvex::net {
namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Idle connections kept per engine. libcurl's default follows the number of running
// transfers (four each), so a pool filled by a burst is cut down as the burst ends
// and the next burst connects again.
constexpr long kPooledConnections = 64;

// libcurl looks for dead pooled connections at most once a second.
constexpr auto kProbeInterval = std::chrono::milliseconds(1100);
// Probes in a row that close nothing before the engine stops trying (until another
// idle connection is closed by its peer).
constexpr int kFruitlessProbes = 3;

curl_socket_t refuseSocket(void*, curlsocktype, curl_sockaddr*) { return CURL_SOCKET_BAD; }

// Whether the peer has sent bytes not yet read (the socket's error, if any, left for
// libcurl to find).
bool hasBytesToRead(curl_socket_t fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

CurlEngine::CurlEngine(boost::asio::any_io_executor executor, bool watchIdle)
    : strand_(boost::asio::make_strand(std::move(executor))),
      watchIdle_(watchIdle),
      timer_(strand_),
      pruneTimer_(strand_),
      sweepTimer_(strand_) {
  initialiseCurlOnce();
  multi_ = curl_multi_init();
  if (multi_ == nullptr)
    throw HttpError(HttpError::Kind::transfer, "cannot create the HTTP engine");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kPooledConnections);
}

CurlEngine::~CurlEngine() {
  destroying_ = true;
  for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
  transfers_.clear();
  if (prober_ != nullptr) {
    if (probing_) curl_multi_remove_handle(multi_, prober_);
    curl_easy_cleanup(prober_);
  }
  // The descriptors belong to libcurl: the reactor lets go of them and libcurl
  // closes them in the cleanup.
  for (auto& [fd, socket] : sockets_) {
    socket->gone = true;
    socket->descriptor.release();
  }
  sockets_.clear();
  curl_multi_cleanup(multi_);
}

void CurlEngine::start(std::shared_ptr<CurlTransfer> transfer) {
  if (transfer->finished()) return;
  if (shutDown_) {
    transfer->fail(HttpError(HttpError::Kind::cancelled, "the HTTP client was shut down"));
    return;
  }
  endStrayConnections();
  CURL* easy = transfer->easy();
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEngine::onCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  transfers_[easy] = transfer;
  if (CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
    transfers_.erase(easy);
    transfer->fail(HttpError(HttpError::Kind::transfer, curl_multi_strerror(code)));
    return;
  }
  sweepAt(transfer->lastActivity() + transfer->request().idleTimeout);
}

void CurlEngine::endStrayConnections() {
  for (auto& [fd, socket] : sockets_) {
    if (!socket->idle || socket->strayEnded) continue;
    char scratch[4096];
    ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0) continue;  // quiet (or broken, which libcurl finds out itself)
    // Bytes after a complete answer (or its end): libcurl could hand the connection to
    // the next transfer, which would read them as its answer. Emptied and shut down,
    // it reads as closed, and nothing written on it reaches the peer, so libcurl drops
    // it or, having written in vain, makes the exchange on a new one.
    for (int reads = 0; got > 0 && reads < 16; ++reads) {
      got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    }
    ::shutdown(fd, SHUT_RDWR);
    socket->strayEnded = true;
  }
}

void CurlEngine::abort(const std::shared_ptr<CurlTransfer>& transfer, HttpError error) {
  detach(transfer);
  transfer->fail(std::move(error));
  collectFinished();
}

void CurlEngine::resume(const std::shared_ptr<CurlTransfer>& transfer) {
  if (!transfers_.contains(transfer->easy())) return;
  curl_easy_pause(transfer->easy(), CURLPAUSE_CONT);
  collectFinished();
}

void CurlEngine::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  std::vector<std::shared_ptr<CurlTransfer>> running;
  for (auto& [easy, transfer] : transfers_) running.push_back(transfer);
  for (auto& transfer : running) {
    detach(transfer);
    transfer->fail(HttpError(HttpError::Kind::cancelled, "the HTTP client was shut down"));
  }
  if (probing_) {
    curl_multi_remove_handle(multi_, prober_);
    probing_ = false;
  }
  pruneTimer_.cancel();
  ++sweepGeneration_;
  sweepTimer_.cancel();
  ++timerGeneration_;
  timer_.cancel();
  for (auto& [fd, socket] : sockets_) {
    socket->gone = true;
    socket->descriptor.release();
  }
  sockets_.clear();
}

void CurlEngine::detach(const std::shared_ptr<CurlTransfer>& transfer) {
  auto found = transfers_.find(transfer->easy());
  if (found == transfers_.end()) return;
  curl_multi_remove_handle(multi_, transfer->easy());
  transfers_.erase(found);
  if (transfers_.empty() && sweepDue_) {
    // No deadline is left to watch; a pending sweep would hold the loop for up to
    // a whole idle time after the last transfer.
    ++sweepGeneration_;
    sweepDue_.reset();
    sweepTimer_.cancel();
  }
}

int CurlEngine::onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
  auto* engine = static_cast<CurlEngine*>(self);
  if (!engine->destroying_) engine->watch(easy, fd, what);
  return 0;
}

int CurlEngine::onTimer(CURLM*, long timeoutMs, void* self) {
  auto* engine = static_cast<CurlEngine*>(self);
  if (engine->destroying_ || engine->shutDown_) return 0;
  std::uint64_t generation = ++engine->timerGeneration_;
  if (timeoutMs < 0) {
    engine->timer_.cancel();
    return 0;
  }
  if (timeoutMs == 0) {
    // "Act at once" comes with every new transfer: arming the timer for it would
    // reprogram the reactor's timer descriptor twice and take a trip through the
    // kernel, where a queued handler on the strand does the same without a syscall.
    // A timer armed earlier stays armed; its generation no longer matches.
    boost::asio::post(engine->strand_, [engine = engine->shared_from_this(), generation] {
      if (generation != engine->timerGeneration_ || engine->shutDown_) return;
      engine->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  engine->timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  engine->timer_.async_wait(boost::asio::bind_executor(
      engine->strand_,
      [engine = engine->shared_from_this(), generation](boost::system::error_code) {
        if (generation != engine->timerGeneration_ || engine->shutDown_) return;
        engine->act(CURL_SOCKET_TIMEOUT, 0);
      }));
  return 0;
}

int CurlEngine::onCloseSocket(void* self, curl_socket_t fd) {
  // A socket libcurl closes must leave the reactor first, or a new socket that
  // reuses the number would be mistaken for the old registration.
  static_cast<CurlEngine*>(self)->forget(fd);
  return ::close(fd);
}

void CurlEngine::watch(CURL* easy, curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    // The connection goes back to the pool (or is about to be closed, which
    // onCloseSocket learns). It stays registered, which spares the reactor two
    // changes per reuse, and a read wait tells when the peer closes it meanwhile.
    auto found = sockets_.find(fd);
    if (found == sockets_.end()) return;
    found->second->wanted = 0;
    found->second->idle = true;
    if (shutDown_) return;
    if (watchIdle_) {
      arm(found->second);
    } else {
      // Unwatched, an idle connection leaves nothing pending on the loop.
      boost::system::error_code ignored;
      found->second->descriptor.cancel(ignored);
    }
    return;
  }
  if (shutDown_) return;
  auto& socket = sockets_[fd];
  if (!socket) {
    socket = std::make_shared<Socket>(strand_);
    socket->fd = fd;
    boost::system::error_code error;
    socket->descriptor.assign(fd, error);
    if (error) {
      sockets_.erase(fd);
      return;
    }
  }
  socket->idle = false;
  socket->peerClosed = false;
  socket->wanted = what;
  socket->easy = easy;
  arm(socket);
}

void CurlEngine::forget(curl_socket_t fd) {
  auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  found->second->gone = true;
  found->second->descriptor.release();
  sockets_.erase(found);
  ++closedSinceProbe_;
}

void CurlEngine::arm(const std::shared_ptr<Socket>& socket) {
  auto self = shared_from_this();
  const auto wait = [&](bool& pending, int curlEvent,
                        boost::asio::posix::descriptor_base::wait_type type) {
    pending = true;
    auto react = [self, socket, &pending, curlEvent](boost::system::error_code error) {
      pending = false;
      if (socket->gone || self->shutDown_) return;
      if (error == boost::asio::error::operation_aborted) {
        // Cancelled as the connection went idle; libcurl may have handed it out
        // again since, and then its wait is owed.
        if (!socket->idle) self->arm(socket);
        return;
      }
      if (socket->idle) {
        // Nothing is expected on an idle connection but its end. It is not
        // watched again (it would stay readable) until libcurl closes or reuses it.
        if (curlEvent == CURL_CSELECT_IN) {
          socket->peerClosed = true;
          self->fruitlessProbes_ = 0;
          self->schedulePrune();
        }
        return;
      }
      if (curlEvent == CURL_CSELECT_IN) {
        // Bytes arriving are progress whether or not they complete a header line or a
        // piece of the body, which is all the transfer's callbacks see: a peer that
        // trickles its answer in is not idle.
        if (auto user = self->transfers_.find(socket->easy); user != self->transfers_.end()) {
          user->second->touch();
        }
      }
      const int wantedNow = curlEvent == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
      int events = curlEvent;
      if (curlEvent == CURL_CSELECT_OUT && (socket->wanted & CURL_POLL_IN) &&
          hasBytesToRead(socket->fd)) {
        // An answer that came while the request still goes out (a server refusing a
        // large body, then closing) is read first: libcurl reads before it writes
        // when told of both, and a write into the closed connection would fail the
        // transfer with the answer unread.
        events |= CURL_CSELECT_IN;
      }
      if (socket->wanted & wantedNow) self->act(socket->fd, error ? CURL_CSELECT_ERR : events);
      if (!socket->gone) self->arm(socket);
    };
    // The reactor is edge-triggered, and libcurl may leave bytes in the socket, so
    // a wait must also complete for readiness that came before it. It does without
    // a look of our own: queueing a wait re-registers the descriptor with the
    // kernel (a modify of its epoll entry), which reports readiness present then.
    socket->descriptor.async_wait(type, boost::asio::bind_executor(strand_, std::move(react)));
  };
  const bool wantRead =
      (socket->wanted & CURL_POLL_IN) || (watchIdle_ && socket->idle && !socket->peerClosed);
  if (wantRead && !socket->readPending) {
    wait(socket->readPending, CURL_CSELECT_IN, boost::asio::posix::descriptor_base::wait_read);
  }
  if ((socket->wanted & CURL_POLL_OUT) && !socket->writePending) {
    wait(socket->writePending, CURL_CSELECT_OUT, boost::asio::posix::descriptor_base::wait_write);
  }
}

void CurlEngine::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collectFinished();
}

void CurlEngine::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    if (message->easy_handle == prober_ && probing_) {
      probeFinished();
      continue;
    }
    auto found = transfers_.find(message->easy_handle);
    if (found == transfers_.end()) continue;
    auto transfer = found->second;
    CURLcode result = message->data.result;
    detach(transfer);
    transfer->finish(result);
  }
}

void CurlEngine::schedulePrune() {
  if (pruneScheduled_ || probing_ || shutDown_) return;
  pruneScheduled_ = true;
  pruneTimer_.expires_at(std::max(std::chrono::steady_clock::now(), lastProbe_ + kProbeInterval));
  pruneTimer_.async_wait(boost::asio::bind_executor(
      strand_, [self = shared_from_this()](boost::system::error_code error) {
        self->pruneScheduled_ = false;
        if (!error && !self->shutDown_) self->probe();
      }));
}

void CurlEngine::probe() {
  if (probing_) return;
  if (prober_ == nullptr)
    prober_ = curl_easy_init();
  else
    curl_easy_reset(prober_);
  if (prober_ == nullptr) return;
  // A literal address, no proxy, and no socket: the transfer ends in libcurl's
  // connection set-up without a look-up or a packet, after its pool was checked.
  curl_easy_setopt(prober_, CURLOPT_URL, "http://127.0.0.1:9/");
  curl_easy_setopt(prober_, CURLOPT_PROXY, "");
  curl_easy_setopt(prober_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(prober_, CURLOPT_OPENSOCKETFUNCTION, &refuseSocket);
  if (curl_multi_add_handle(multi_, prober_) != CURLM_OK) return;
  probing_ = true;
  lastProbe_ = std::chrono::steady_clock::now();
  closedSinceProbe_ = 0;
}

void CurlEngine::probeFinished() {
  curl_multi_remove_handle(multi_, prober_);
  probing_ = false;
  // libcurl checks its pool at most once a second, counted from the last transfer
  // it set up, so a probe soon after one may have found nothing to do.
  fruitlessProbes_ = closedSinceProbe_ > 0 ? 0 : fruitlessProbes_ + 1;
  const bool deadLeft = std::any_of(sockets_.begin(), sockets_.end(), [](const auto& entry) {
    return entry.second->idle && entry.second->peerClosed;
  });
  if (deadLeft && fruitlessProbes_ < kFruitlessProbes) schedulePrune();
}

void CurlEngine::sweepAt(std::chrono::steady_clock::time_point when) {
  // Transfers mostly share one idle time, so a new one rarely moves the timer: a
  // transfer costs no timer of its own, and no reprogramming of the reactor's.
  if (sweepDue_ && *sweepDue_ <= when) return;
  sweepDue_ = when;
  const std::uint64_t generation = ++sweepGeneration_;
  sweepTimer_.expires_at(when);
  sweepTimer_.async_wait(boost::asio::bind_executor(
      strand_, [self = shared_from_this(), generation](boost::system::error_code) {
        if (generation != self->sweepGeneration_ || self->shutDown_) return;
        self->sweepDue_.reset();
        self->sweep();
      }));
}

void CurlEngine::sweep() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<CurlTransfer>> stalled;
  std::optional<std::chrono::steady_clock::time_point> next;
  for (auto& [easy, transfer] : transfers_) {
    // A reader that falls behind pauses the transfer; that silence is not the peer's.
    if (transfer->paused()) transfer->touch();
    const auto deadline = transfer->lastActivity() + transfer->request().idleTimeout;
    if (deadline <= now)
      stalled.push_back(transfer);
    else if (!next || deadline < *next)
      next = deadline;
  }
  for (auto& transfer : stalled) {
    abort(transfer, HttpError(HttpError::Kind::timeout,
                              "HTTP response stalled: no data within " +
                                  std::to_string(transfer->request().idleTimeout.count()) + " ms"));
  }
  if (next) sweepAt(*next);
}

}  // namespace halvex::net
