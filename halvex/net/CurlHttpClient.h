#pragma once

#include <memory>

#include "halvex/net/CurlEngine.h"
#include "halvex/net/HttpClient.h"

namespace halvex::net {

// The libcurl-backed HttpClient (see HttpClient.h for the contract). Destroying
// it aborts every transfer still running, streams included; their pending and
// later reads fail with HttpError::cancelled.
class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(boost::asio::any_io_executor executor, IdleConnections idle);
  ~CurlHttpClient() override;

  boost::asio::awaitable<HttpResponse> send(HttpRequest request) override;
  boost::asio::awaitable<std::unique_ptr<HttpStream>> open(HttpRequest request) override;

 private:
  std::shared_ptr<CurlEngine> engine_;
};

}  // namespace halvex::net
