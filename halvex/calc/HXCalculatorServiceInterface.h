#pragma once

#include <boost/asio/awaitable.hpp>

namespace halvex {

// A long-lived calculator service. Implementations decide what running means.
class HXCalculatorServiceInterface {
 public:
  virtual ~HXCalculatorServiceInterface() = default;
  virtual boost::asio::awaitable<void> run() = 0;
};

}  // namespace halvex
