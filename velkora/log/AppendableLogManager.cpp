#include "velkora/log/AppendableLogManager.h"

#include <array>
#include <iostream>

namespace velkora {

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
  // On the stack: a streamed answer logs every piece, and a heap list per piece shows.
  std::array<LogChange, 2> changes{LogChange{LogChange::Kind::added, id}, LogChange{}};
  std::size_t count = 1;
  // Taken with the change, so a piece costs the store's lock once.
  std::shared_ptr<const Subscribers> subscribers;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t number = firstNumber_ + entries_.size();
    entries_.push_back(LogEntry{id, std::chrono::system_clock::now(), source, level, message});
    try {
      numbersById_[id].push_back(number);
    } catch (...) {
      entries_.pop_back();  // the entry and its index stay in step, or neither changes
      throw;
    }
    textBytes_ += message.size();
    if (trimLocked()) changes[count++] = LogChange{LogChange::Kind::trimmed, {}};
    subscribers = subscribersLocked();
  }
  if (subscribers) notify(*subscribers, std::span(changes.data(), count));
}

void AppendableLogManager::append(const std::string& text, const halvex::Uuid& toEntry) {
  std::array<LogChange, 2> changes{LogChange{LogChange::Kind::appended, toEntry}, LogChange{}};
  std::size_t count = 1;
  // Taken with the change, so a piece costs the store's lock once.
  std::shared_ptr<const Subscribers> subscribers;
  {
    std::lock_guard lock(mutex_);
    auto found = numbersById_.find(toEntry);
    if (found == numbersById_.end()) return;
    entries_[found->second.front() - firstNumber_].message += text;
    textBytes_ += text.size();
    if (trimLocked()) changes[count++] = LogChange{LogChange::Kind::trimmed, {}};
    subscribers = subscribersLocked();
  }
  if (subscribers) notify(*subscribers, std::span(changes.data(), count));
}

bool AppendableLogManager::trimLocked() {
  bool trimmed = false;
  while (!entries_.empty() && (entries_.size() > maxEntries || textBytes_ > maxTextBytes)) {
    const LogEntry& oldest = entries_.front();
    // The oldest entry is the oldest of its id, so it is first in its list.
    auto numbers = numbersById_.find(oldest.id);
    numbers->second.erase(numbers->second.begin());
    if (numbers->second.empty()) numbersById_.erase(numbers);
    textBytes_ -= oldest.message.size();
    entries_.pop_front();
    ++firstNumber_;
    trimmed = true;
  }
  return trimmed;
}

void AppendableLogManager::clear() {
  {
    std::lock_guard lock(mutex_);
    firstNumber_ += entries_.size();
    entries_.clear();
    numbersById_.clear();
    textBytes_ = 0;
  }
  const LogChange change{LogChange::Kind::cleared, {}};
  notify(std::span(&change, 1));
}

std::optional<LogEntry> AppendableLogManager::entry(const halvex::Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto found = numbersById_.find(id);
  if (found == numbersById_.end()) return std::nullopt;
  return entries_[found->second.back() - firstNumber_];
}

std::size_t AppendableLogManager::textBytes() const {
  std::lock_guard lock(mutex_);
  return textBytes_;
}

void AppendableLogManager::finishEntry(const halvex::Uuid& id) {
  const LogChange change{LogChange::Kind::finished, id};
  notify(std::span(&change, 1));
}

std::vector<LogEntry> AppendableLogManager::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

AppendableLogManager::Subscription AppendableLogManager::subscribe(Subscriber fn) {
  auto shared = std::make_shared<Subscriber>(std::move(fn));
  {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Subscribers>(*subscribers_);
    next->push_back(shared);
    subscribers_ = std::move(next);
  }
  return Subscription(self_, shared);
}

void AppendableLogManager::unsubscribe(const std::shared_ptr<Subscriber>& fn) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Subscribers>(*subscribers_);
  std::erase(*next, fn);
  subscribers_ = std::move(next);
}

std::shared_ptr<const AppendableLogManager::Subscribers> AppendableLogManager::subscribersLocked()
    const {
  return subscribers_->empty() ? nullptr : subscribers_;
}

void AppendableLogManager::notify(std::span<const LogChange> changes) const {
  std::shared_ptr<const Subscribers> subscribers;
  {
    std::lock_guard lock(mutex_);
    subscribers = subscribersLocked();
  }
  if (subscribers) notify(*subscribers, changes);
}

// Subscribers run without the lock, so they may log themselves; the list they were taken
// from stays as it is while they run.
void AppendableLogManager::notify(const Subscribers& subscribers,
                                  std::span<const LogChange> changes) {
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
