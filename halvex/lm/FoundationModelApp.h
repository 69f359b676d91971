#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "halvex/lm/LMAgent.h"

namespace halvex {

// The holder of a host's agents; its clients work with the first one.
// Thread-safe: every operation takes the app's lock.
class FoundationModelApp {
 public:
  explicit FoundationModelApp(std::vector<std::shared_ptr<LMAgent>> agents = {});

  std::vector<std::shared_ptr<LMAgent>> agents() const;
  // The first agent; null when there is none.
  std::shared_ptr<LMAgent> getActiveAgent() const;
  void startRequest();
  // Drops every agent.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<LMAgent>> agents_;
};

}  // namespace halvex
