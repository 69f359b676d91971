#include "tests/support/FakeHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace velkora::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("fake server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads = std::move(connections_);
  }
  for (auto& thread : threads) thread.join();
  ::close(listener_);
}

std::string FakeHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeHttpServer::connectionsAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeHttpServer::waitForClosedConnections(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
}

bool FakeHttpServer::sleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void FakeHttpServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    openSockets_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.assign(asio::ip::tcp::v4(), fd, error);
  boost::beast::flat_buffer buffer;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      http::read(socket, buffer, parser);
      auto& message = parser.get();
      FakeHttpRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      FakeHttpReply reply = handler_(request);
      if (reply.closeWithoutReply) break;
      if (reply.delay.count() > 0 && !sleepUnlessStopped(reply.delay)) break;

      http::response<http::empty_body> head(static_cast<http::status>(reply.status), 11);
      for (const auto& [name, value] : reply.headers) head.set(name, value);
      head.keep_alive(message.keep_alive());
      if (reply.pieces.empty()) {
        http::response<http::string_body> whole(std::move(head));
        whole.body() = reply.body;
        whole.prepare_payload();
        http::write(socket, whole);
      } else {
        head.chunked(true);
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(socket, serializer);
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
          if (reply.beforePiece) reply.beforePiece(i);
          asio::write(socket, http::make_chunk(asio::buffer(reply.pieces[i])));
        }
        if (reply.breakAfterPieces) break;
        asio::write(socket, http::make_chunk_last());
      }
      if (!message.keep_alive() || reply.closeAfterReply) break;
    }
  } catch (const std::exception&) {
    // The client went away or sent something unreadable: the connection ends.
  }
  std::lock_guard lock(mutex_);
  openSockets_.erase(fd);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
  socket.close(error);
  ++closed_;
  changed_.notify_all();
}

}  // namespace velkora::testing
