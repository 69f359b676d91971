#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <functional>
#include <iosfwd>
#include <type_traits>
#include <utility>
#include <vector>

#include "halvex/core/MainExecutor.h"
#include "velkora/http/EventLoopGroup.h"

namespace velkora::app {

class KeyringWriter;

// What the application's screens share: the event loop that module work is awaited on
// (never the UI thread), the executor that brings results back to the UI thread, where
// diagnostics go, the application restart, and the writer of the API key.
//
// Lifetime: `main` must outlive every screen and every task started through it.
struct AppContext {
  boost::asio::any_io_executor loop;
  // The server's event loop, whose threads also carry the Bedrock calls; owned by
  // main. Needed by the start-up only.
  http::EventLoopGroup* serverLoops = nullptr;
  halvex::MainExecutor* main = nullptr;
  std::ostream* output = nullptr;            // standard output when null
  std::function<void()> restartApplication;  // "Restart Application" after confirmation
  // Where the Bedrock panel's API key goes (off the loop); none: straight to the module
  // on the loop.
  KeyringWriter* keyring = nullptr;

  std::ostream& out() const;

  // Runs `work` on the loop; nobody waits for it and its failure is dropped.
  template <class T>
  void detach(boost::asio::awaitable<T> work) const {
    boost::asio::co_spawn(loop, std::move(work), boost::asio::detached);
  }

  // Runs `work` on the loop and then `done` on the UI thread with its result or
  // failure (`done(std::exception_ptr, T)`, or `done(std::exception_ptr)` for void).
  // `done` must check that the screen it touches still exists.
  template <class T, class Done>
  void then(boost::asio::awaitable<T> work, Done done) const {
    halvex::MainExecutor* target = main;
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(
          loop, std::move(work),
          [target, done = std::move(done)](std::exception_ptr error) mutable {
            target->post([done = std::move(done), error]() mutable { done(error); });
          });
    } else {
      boost::asio::co_spawn(
          loop, std::move(work),
          [target, done = std::move(done)](std::exception_ptr error, T value) mutable {
            target->post([done = std::move(done), error, value = std::move(value)]() mutable {
              done(error, std::move(value));
            });
          });
    }
  }
};

}  // namespace velkora::app
