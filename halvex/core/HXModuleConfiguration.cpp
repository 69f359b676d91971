/*
 * Guards one settings map with a mutex and returns copies, so a result stays usable after the lock
 * is gone. The mutex is not recursive, so the function given to modifyEntries() must not call this
 * object again.
 */
#include "halvex/core/HXModuleConfiguration.h"

namespace halvex {

HXModuleEntries HXModuleConfiguration::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void HXModuleConfiguration::setEntries(HXModuleEntries entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

std::optional<AnySendable> HXModuleConfiguration::entry(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // The map's std::less<> compares with a string_view directly, so no temporary std::string is
  // built.
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void HXModuleConfiguration::updateEntry(const std::string& key, AnySendable value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, std::move(value));
}

void HXModuleConfiguration::removeEntry(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
}

}  // namespace halvex
