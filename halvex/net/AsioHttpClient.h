#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>

#include "halvex/net/ConnectionPool.h"
#include "halvex/net/HttpClient.h"
#include "halvex/net/NameLookup.h"

namespace halvex::net {

// The HttpClient on Asio's own sockets (see HttpClient.h for the contract): HTTP/1.1,
// plain or TLS (the peer's chain checked against the system's trust store, the name
// against the host), connections kept per origin and reused. The exchange runs in
// the calling coroutine, on the caller's thread: nothing is handed between threads
// and no helper wakes up per request.
//
// A request to which the environment's proxy settings may apply is handed to the
// libcurl-backed client, which implements every kind of proxy and NO_PROXY.
//
// A server may answer a large request before it has read all of its body (refusing it
// on its head alone) and then read no more, or close: that answer is returned, the rest
// of the body is not sent, and the connection is not kept. Heads are held to their
// limits (ResponseLimits.h) however their bytes arrive.
//
// Destroying the client ends every exchange still running, streams included; their
// pending and later reads fail with HttpError::cancelled.
class AsioHttpClient final : public HttpClient {
 public:
  // `lookup` turns host names into addresses; empty, the system's resolver does.
  AsioHttpClient(boost::asio::any_io_executor executor, IdleConnections idle,
                 NameLookup lookup = {});
  ~AsioHttpClient() override;

  boost::asio::awaitable<HttpResponse> send(HttpRequest request) override;
  boost::asio::awaitable<std::unique_ptr<HttpStream>> open(HttpRequest request) override;

 private:
  struct Lease;
  template <typename Parser>
  struct Exchange;
  boost::asio::awaitable<Lease> lease(const HttpUrl& url, const HttpRequest& request,
                                      bool allowReuse);
  // Sends the request and reads the answer's head (with a whole-answer parser, all of
  // it), once more on a new connection when a kept one turns out to have been closed.
  template <typename Parser>
  boost::asio::awaitable<Exchange<Parser>> exchange(const HttpUrl& url, const HttpRequest& request);
  boost::asio::awaitable<HttpResponse> sendDirect(const HttpUrl& url, const HttpRequest& request);
  boost::asio::awaitable<std::unique_ptr<HttpStream>> openDirect(const HttpUrl& url,
                                                                 const HttpRequest& request);
  std::shared_ptr<boost::asio::ssl::context> tlsContext();
  HttpClient& proxied();

  boost::asio::any_io_executor executor_;
  IdleConnections idle_;
  NameLookup lookup_;
  std::shared_ptr<ConnectionPool> pool_;
  std::once_flag tlsOnce_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::once_flag proxiedOnce_;
  std::shared_ptr<HttpClient> proxied_;
};

}  // namespace halvex::net
