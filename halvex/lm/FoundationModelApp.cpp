/*
 * Guards the list of agents with one mutex. Readers get copies of the list or of a shared pointer,
 * so an agent already handed out stays alive after reset() empties the list.
 */
#include "halvex/lm/FoundationModelApp.h"

namespace halvex {

FoundationModelApp::FoundationModelApp(std::vector<std::shared_ptr<LMAgent>> agents)
    : agents_(std::move(agents)) {}

std::vector<std::shared_ptr<LMAgent>> FoundationModelApp::agents() const {
  std::lock_guard lock(mutex_);
  return agents_;
}

std::shared_ptr<LMAgent> FoundationModelApp::getActiveAgent() const {
  std::lock_guard lock(mutex_);
  return agents_.empty() ? nullptr : agents_.front();
}

void FoundationModelApp::startRequest() {}

void FoundationModelApp::reset() {
  std::lock_guard lock(mutex_);
  agents_.clear();
}

}  // namespace halvex
