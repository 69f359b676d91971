#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "halvex/core/HXModule.h"

namespace halvex {

// One module's live settings. Every operation is atomic with respect to the
// others (a reader sees all of a write or none of it); safe from any thread.
class HXModuleConfiguration {
 public:
  explicit HXModuleConfiguration(HXModuleEntries entries = {}) : entries_(std::move(entries)) {}

  HXModuleEntries entries() const;
  void setEntries(HXModuleEntries entries);
  // Runs `change` on the entries while no other operation can run.
  template <class F>
  void modifyEntries(F&& change) {
    std::lock_guard lock(mutex_);
    change(entries_);
  }

  // The value under `key`, or none.
  std::optional<AnySendable> entry(std::string_view key) const;
  // Stores `value` under `key`, replacing an earlier one.
  void updateEntry(const std::string& key, AnySendable value);
  // Deletes the key's entry; a missing key is no error.
  void removeEntry(std::string_view key);

 private:
  mutable std::mutex mutex_;
  HXModuleEntries entries_;
};

}  // namespace halvex
