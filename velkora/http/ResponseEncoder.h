#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <string>
#include <utility>

#include "velkora/http/Response.h"

namespace velkora::http {

// Turns a handler's answer into a response, asynchronously. Specialise it for a type to
// make that type an answer of GET routes: `static boost::asio::awaitable<Response>
// encode(T answer);`. Provided: Response (unchanged), std::string (text/plain, 200) and
// boost::json::value (application/json, 200).
template <class T>
struct ResponseEncoder;

template <class T>
concept AsyncResponseEncodable = requires(T answer) {
  {
    ResponseEncoder<T>::encode(std::move(answer))
    } -> std::same_as<boost::asio::awaitable<Response>>;
};

template <>
struct ResponseEncoder<Response> {
  static boost::asio::awaitable<Response> encode(Response answer) { co_return answer; }
};

template <>
struct ResponseEncoder<std::string> {
  static boost::asio::awaitable<Response> encode(std::string answer) {
    co_return Response::text(boost::beast::http::status::ok, std::move(answer));
  }
};

template <>
struct ResponseEncoder<boost::json::value> {
  static boost::asio::awaitable<Response> encode(boost::json::value answer) {
    co_return Response::json(boost::beast::http::status::ok, boost::json::serialize(answer));
  }
};

}  // namespace velkora::http
