/*
 * Looks up headers by a linear scan and chooses the transport behind the HttpClient interface: one
 * executor gives an AsioHttpClient, a list of them a SpreadHttpClient.
 */
#include "halvex/net/HttpClient.h"

#include "halvex/core/AsciiCase.h"
#include "halvex/net/AsioHttpClient.h"
#include "halvex/net/SpreadHttpClient.h"

namespace halvex::net {

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The value is returned as a copy, so it stays valid after the headers change or are gone.
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return findHeader(headers, name);
}

std::shared_ptr<HttpClient> HttpClient::make(boost::asio::any_io_executor executor,
                                             IdleConnections idle) {
  return std::make_shared<AsioHttpClient>(std::move(executor), idle);
}

std::shared_ptr<HttpClient> HttpClient::make(
    const std::vector<boost::asio::any_io_executor>& executors, IdleConnections idle) {
  return std::make_shared<SpreadHttpClient>(executors, idle);
}

}  // namespace halvex::net
