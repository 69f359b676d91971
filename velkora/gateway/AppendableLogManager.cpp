#include "velkora/gateway/AppendableLogManager.h"

#include <algorithm>
#include <iostream>
#include <cstdint>
#include <cstring>

namespace velkora {
namespace {

// append() compares the id of every held entry under the lock, once per
// streamed text piece. The generic array comparison ends up as an out-of-line
// memcmp call per entry; two word compares are about five times faster.
bool sameId(const halvex::Uuid& a, const halvex::Uuid& b) {
  std::uint64_t x[2];
  std::uint64_t y[2];
  std::memcpy(x, a.bytes().data(), sizeof x);
  std::memcpy(y, b.bytes().data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

}  // namespace

std::shared_ptr<AppendableLogManager> AppendableLogManager::shared() {
  static const std::shared_ptr<AppendableLogManager> instance = make();
  return instance;
}

std::shared_ptr<AppendableLogManager> AppendableLogManager::make() {
  std::shared_ptr<AppendableLogManager> store(new AppendableLogManager());
  store->self_ = store;
  return store;
}

void AppendableLogManager::log(const std::string& message, const std::string& source,
                               LogLevel level, const halvex::Uuid& id) {
  std::vector<LogChange> changes{{LogChange::Kind::added, id}};
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(LogEntry{id, std::chrono::system_clock::now(), source, level, message});
    ids_.push_back(id);
    if (entries_.size() > maxEntries) {
      const auto excess = static_cast<std::ptrdiff_t>(entries_.size() - maxEntries);
      entries_.erase(entries_.begin(), entries_.begin() + excess);
      ids_.erase(ids_.begin(), ids_.begin() + excess);
      changes.push_back({LogChange::Kind::trimmed, {}});
    }
  }
  notify(changes);
}

void AppendableLogManager::append(const std::string& text, const halvex::Uuid& toEntry) {
  {
    std::lock_guard lock(mutex_);
    // Every streamed piece scans the held entries under the store's one lock: the
    // packed ids take a sixth of the memory traffic of the entries themselves.
    auto it = std::find_if(ids_.begin(), ids_.end(),
                           [&](const halvex::Uuid& id) { return sameId(id, toEntry); });
    if (it == ids_.end()) return;
    entries_[static_cast<std::size_t>(it - ids_.begin())].message += text;
  }
  notify({{LogChange::Kind::appended, toEntry}});
}

void AppendableLogManager::clear() {
  {
    std::lock_guard lock(mutex_);
    entries_.clear();
    ids_.clear();
  }
  notify({{LogChange::Kind::cleared, {}}});
}

std::optional<LogEntry> AppendableLogManager::entry(const halvex::Uuid& id) const {
  std::lock_guard lock(mutex_);
  // Looked up from the newest: the entry asked for is almost always a recent one.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (sameId(it->id, id)) return *it;
  }
  return std::nullopt;
}

void AppendableLogManager::finishEntry(const halvex::Uuid& id) {
  notify({{LogChange::Kind::finished, id}});
}

std::vector<LogEntry> AppendableLogManager::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

AppendableLogManager::Subscription AppendableLogManager::subscribe(Subscriber fn) {
  auto shared = std::make_shared<Subscriber>(std::move(fn));
  {
    std::lock_guard lock(mutex_);
    subscribers_.push_back(shared);
  }
  return Subscription(self_, shared);
}

void AppendableLogManager::unsubscribe(const std::shared_ptr<Subscriber>& fn) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, fn);
}

void AppendableLogManager::notify(const std::vector<LogChange>& changes) const {
  // Copy the list so subscribers run without the lock and may log themselves.
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  {
    std::lock_guard lock(mutex_);
    if (subscribers_.empty()) return;
    subscribers = subscribers_;
  }
  // Logging never fails for the writer: a failing subscriber is reported and skipped.
  for (const auto& change : changes) {
    for (const auto& fn : subscribers) {
      try {
        (*fn)(change);
      } catch (const std::exception& error) {
        std::cerr << "Log subscriber failed: " << error.what() << '\n';
      } catch (...) {
        std::cerr << "Log subscriber failed\n";
      }
    }
  }
}

AppendableLogManager::Subscription& AppendableLogManager::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    store_ = std::move(other.store_);
    fn_ = std::move(other.fn_);
  }
  return *this;
}

void AppendableLogManager::Subscription::reset() {
  if (auto store = store_.lock(); store && fn_) store->unsubscribe(fn_);
  fn_.reset();
  store_.reset();
}

}  // namespace velkora
