#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>

#include "halvex/core/ManualExecutor.h"

namespace halvex::testing {

// The two sides a chat view model runs on, driven by the test: the back end's
// event loop and the main thread's executor. pump() runs both until neither has
// anything left to do; it never waits.
struct ChatTestLoop {
  boost::asio::io_context io;
  ManualExecutor main;

  void pump() {
    for (;;) {
      io.restart();
      std::size_t ran = io.poll();
      ran += main.runAll();
      if (ran == 0) return;
    }
  }
};

}  // namespace halvex::testing
