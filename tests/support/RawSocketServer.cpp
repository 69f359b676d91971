/*
 * Gives a test script direct control over the bytes of each connection. The acceptor calls the
 * lambda in the constructor on a thread per connection, and that builds a Peer and passes it to
 * the script. A Peer gathers received bytes in pending_ and cuts requests from its front, while
 * the requests of all peers go into one list under the server's mutex. The connection ends when
 * the script returns.
 */
#include "tests/support/RawSocketServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "halvex/core/AsciiCase.h"

namespace velkora::testing {
namespace {

// The Content-Length of a request head; 0 without one.
std::size_t contentLength(std::string_view head) {
  // Starts at the first line break, which skips the request line. The head comes without its
  // closing blank line, so the last header has no line break: end is then npos, the line runs to
  // the end of the text and the loop stops.
  for (std::size_t start = head.find("\r\n"); start != std::string_view::npos;) {
    start += 2;
    const auto end = head.find("\r\n", start);
    const auto line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        halvex::equalsIgnoringAsciiCase(line.substr(0, colon), "Content-Length")) {
      // strtoull skips the space after the colon and gives 0 for text that is not a number.
      return std::strtoull(std::string(line.substr(colon + 1)).c_str(), nullptr, 10);
    }
    start = end;
  }
  return 0;
}

}  // namespace

std::optional<std::string> RawSocketServer::Peer::readRequest() { return read(true); }

std::optional<std::string> RawSocketServer::Peer::readHead() { return read(false); }

std::optional<std::string> RawSocketServer::Peer::read(bool withBody) {
  for (;;) {
    if (const auto headEnd = pending_.find("\r\n\r\n"); headEnd != std::string::npos) {
      // With the head's end at 40 and a Content-Length of 5, a full request takes 40 + 4 + 5 = 49
      // bytes. readHead() takes 44 and leaves the body in pending_.
      const std::size_t size =
          headEnd + 4 +
          (withBody ? contentLength(std::string_view(pending_).substr(0, headEnd)) : 0);
      if (pending_.size() >= size) {
        std::string request = pending_.substr(0, size);
        // Bytes beyond this request stay for the next call, so requests sent back to back are
        // returned one by one.
        pending_.erase(0, size);
        std::lock_guard lock(server_.mutex_);
        server_.requests_.push_back(request);
        return request;
      }
    }
    char chunk[16 * 1024];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    // The client closed, the server is stopping or the read failed; an incomplete request is not
    // recorded.
    if (got <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool RawSocketServer::Peer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed could raise SIGPIPE and
    // end the test process. A call may send only part, hence the loop.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// False means the server is stopping, so the script can return early.
bool RawSocketServer::Peer::pause(std::chrono::milliseconds duration) {
  return server_.acceptor_.sleepUnlessStopped(duration);
}

void RawSocketServer::Peer::reset() {
  // Dissolving the association of a connected TCP socket aborts it: the peer receives
  // a reset, and the socket is left unconnected, so the server's own shutdown and close
  // afterwards send nothing more.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd_, &unspecified, sizeof unspecified);
}

RawSocketServer::RawSocketServer(Script script)
    : script_(std::move(script)), acceptor_([this](int fd, int index) {
        Peer peer(*this, fd, index);
        script_(peer);
      }) {}

std::string RawSocketServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<std::string> RawSocketServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int RawSocketServer::connectionsAccepted() const { return acceptor_.connectionsAccepted(); }

bool RawSocketServer::waitForClosedConnections(int count, std::chrono::milliseconds limit) const {
  return acceptor_.waitForClosedConnections(count, limit);
}

}  // namespace velkora::testing
