#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace halvex {

// A list of callbacks told of an object's changes, for view models that
// widgets observe. An observer stays registered while its Subscription
// lives; ending a subscription inside a notification is allowed (it is not
// called again). A Subscription may outlive the list.
//
// Not thread-safe: subscribe, notify and end subscriptions on one thread
// (the UI thread for view models).
template <typename... Args>
class Observers {
 public:
  using Callback = std::function<void(Args...)>;

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Callback> callback;
  };

 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept
        : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        list_ = std::move(other.list_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Stops the calls; does nothing when already stopped.
    void reset() {
      if (auto list = list_.lock()) {
        std::erase_if(*list, [this](const Entry& entry) { return entry.id == id_; });
      }
      list_.reset();
      id_ = 0;
    }

   private:
    friend class Observers;
    Subscription(std::weak_ptr<std::vector<Entry>> list, std::uint64_t id)
        : list_(std::move(list)), id_(id) {}

    std::weak_ptr<std::vector<Entry>> list_;
    std::uint64_t id_ = 0;
  };

  Observers() = default;
  Observers(const Observers&) = delete;
  Observers& operator=(const Observers&) = delete;

  [[nodiscard]] Subscription subscribe(Callback callback) {
    const std::uint64_t id = ++lastId_;
    entries_->push_back(Entry{id, std::make_shared<Callback>(std::move(callback))});
    return Subscription(entries_, id);
  }

  // Calls every observer registered now, in the order they subscribed.
  void notify(Args... args) const {
    const std::vector<Entry> snapshot = *entries_;
    for (const Entry& entry : snapshot) {
      const bool stillThere = std::any_of(entries_->begin(), entries_->end(),
                                          [&](const Entry& e) { return e.id == entry.id; });
      if (stillThere) (*entry.callback)(args...);
    }
  }

 private:
  std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
  std::uint64_t lastId_ = 0;
};

}  // namespace halvex
