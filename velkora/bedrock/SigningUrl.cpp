/*
 * Splits a URL for signing by means of HttpUrl and turns its HttpError into std::invalid_argument,
 * so signing callers handle a single exception type for bad URLs.
 */
#include "velkora/bedrock/SigningUrl.h"

#include <stdexcept>
#include <utility>

#include "halvex/net/HttpClient.h"
#include "halvex/net/HttpUrl.h"

namespace velkora::bedrock {

SigningUrl parseSigningUrl(std::string_view url) {
  halvex::net::HttpUrl parsed;
  try {
    parsed = halvex::net::HttpUrl::parse(url);
  } catch (const halvex::net::HttpError& error) {
    throw std::invalid_argument(error.what());
  }
  return {std::move(parsed.authority), std::string(parsed.path()), std::string(parsed.query())};
}

}  // namespace velkora::bedrock
