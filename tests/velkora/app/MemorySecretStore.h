/*
 * Keeps secrets in an in-memory map behind the SecretStore interface, so that a test can inspect
 * what the code under test stored. Reads, writes and removals share one mutex, and the map and
 * mutex are public so a test can reach them directly.
 */
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "halvex/core/SecretStore.h"
#include "velkora/gateway/AWSBedrockModule.h"

namespace velkora::app::testing {

// The credential store as the Bedrock module sees it, counting writes. Thread-safe.
class MemorySecretStore final : public halvex::SecretStore {
 public:
  std::optional<std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex);
    auto found = secrets.find(account);
    return found == secrets.end() ? std::nullopt : std::optional(found->second);
  }
  void write(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex);
    secrets[account] = secret;
    // Rewriting the same secret counts too; a removal leaves the count alone.
    ++writes;
  }
  void remove(const std::string& account) override {
    std::lock_guard lock(mutex);
    secrets.erase(account);
  }
  // Must not lock here: read() takes the mutex, and a std::mutex cannot be locked twice by one
  // thread.
  std::optional<std::string> key() { return read(AWSBedrockModule::kSecretAccount); }

  std::mutex mutex;
  std::map<std::string, std::string> secrets;
  std::atomic<int> writes{0};
};

}  // namespace velkora::app::testing
