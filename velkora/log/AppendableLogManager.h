#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "velkora/log/LogManager.h"

namespace velkora {

// What changed in the store; subscribers re-read `entries()` or look at the entry by id.
struct LogChange {
  enum class Kind { added, appended, finished, trimmed, cleared };
  Kind kind;
  halvex::Uuid id;  // the entry added, appended to or finished; nil for trimmed and cleared
};

// The bounded, observable in-memory log store: at most `maxEntries` entries and
// at most `maxTextBytes` of message text; beyond either bound the oldest entries
// go first (a growing entry too, once it is the oldest left).
//
// append() finds its entry through an index by id, so a streamed piece costs
// the same whatever the store holds.
//
// Thread safety: every operation may be called from any thread. Subscribers are
// called on the thread that made the change, after the store's lock is released,
// so a subscriber may call back into the store.
class AppendableLogManager final : public LogManager {
 public:
  static constexpr std::size_t maxEntries = 1000;
  static constexpr std::size_t maxTextBytes = 64 * 1024 * 1024;

  using Subscriber = std::function<void(const LogChange&)>;

  // A live subscription; the subscriber is no longer called once this is destroyed
  // (a call already under way on another thread may still finish).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    // Stops the calls now; safe to call more than once.
    void reset();

   private:
    friend class AppendableLogManager;
    Subscription(std::weak_ptr<AppendableLogManager> store, std::shared_ptr<Subscriber> fn)
        : store_(std::move(store)), fn_(std::move(fn)) {}
    std::weak_ptr<AppendableLogManager> store_;
    std::shared_ptr<Subscriber> fn_;
  };

  // The one process-wide store, made on first use (thread-safe) and kept until exit.
  static std::shared_ptr<AppendableLogManager> shared();

  // A separate store; production code uses shared(), tests make their own.
  static std::shared_ptr<AppendableLogManager> make();

  void log(const std::string& message, const std::string& source, LogLevel level,
           const halvex::Uuid& id) override;
  void append(const std::string& text, const halvex::Uuid& toEntry) override;
  void clear() override;
  std::vector<LogEntry> entries() const override;
  // The newest entry with this id, if the store still holds one.
  std::optional<LogEntry> entry(const halvex::Uuid& id) const;
  // The message text held, in bytes (at most maxTextBytes).
  std::size_t textBytes() const;
  void finishEntry(const halvex::Uuid& id) override;

  // Calls `fn` after every change until the returned subscription is destroyed.
  [[nodiscard]] Subscription subscribe(Subscriber fn);

 private:
  using Subscribers = std::vector<std::shared_ptr<Subscriber>>;

  AppendableLogManager() = default;
  // Drops the oldest entries until both bounds hold; true when any went.
  bool trimLocked();
  // Runs `subscribers` (the list taken with the change, under the lock) on `changes`.
  static void notify(const Subscribers& subscribers, std::span<const LogChange> changes);
  // The list to notify, taken under the lock, or null when nobody listens.
  std::shared_ptr<const Subscribers> subscribersLocked() const;
  void notify(std::span<const LogChange> changes) const;
  void unsubscribe(const std::shared_ptr<Subscriber>& fn);

  std::weak_ptr<AppendableLogManager> self_;
  mutable std::mutex mutex_;
  // Every entry ever logged has a number, one more than the one before; the
  // entry numbered n sits at entries_[n - firstNumber_].
  std::deque<LogEntry> entries_;
  std::uint64_t firstNumber_ = 0;
  // The numbers of the held entries with each id, oldest first (almost always
  // just one).
  std::unordered_map<halvex::Uuid, std::vector<std::uint64_t>> numbersById_;
  std::size_t textBytes_ = 0;
  // Replaced, never changed in place: a change notifies the list it finds
  // without copying it.
  std::shared_ptr<const Subscribers> subscribers_ = std::make_shared<Subscribers>();
};

}  // namespace velkora
