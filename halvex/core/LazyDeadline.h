#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace halvex {

// The deadline of one owner's operations (a connection's reads and writes) on one timer
// that is armed lazily: moving the deadline later costs no timer operation; a timer that
// wakes before the deadline waits again for the rest, and the owner learns of the
// deadline once, when a wake finds it passed. Deadlines that move with every read and
// write and almost never pass thus cost a timer operation now and then, not per move.
//
// Ownership: `Owner` holds the deadline as a member, lives in a std::shared_ptr and
// derives from std::enable_shared_from_this. A pending wait holds the owner weakly, so
// the deadline keeps nothing alive; the owner's destruction cancels the wait.
//
// Threads: not thread-safe, and the deadline takes no lock of its own, so an owner
// confined to one thread pays for none. An owner used from several threads holds its
// own lock around every call, its wake function included; postpone() alone needs none.
template <typename Owner>
class LazyDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  using Wake = void (Owner::*)();

  // `wake` is called on `executor` whenever a wait ends other than by cancellation,
  // while the owner lives; it takes the owner's lock, if any, and calls checkPassed().
  LazyDeadline(const boost::asio::any_io_executor& executor, Owner& owner, Wake wake)
      : timer_(executor), owner_(owner), wake_(wake) {}
  LazyDeadline(const LazyDeadline&) = delete;
  LazyDeadline& operator=(const LazyDeadline&) = delete;

  // Sets the deadline and clears expired(). The timer is armed only when no pending
  // wait ends by `when`.
  void expiresAt(Clock::time_point when) {
    deadline_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
    expired_ = false;
    if (when < waitingUntil_) arm(when);
  }
  void expiresAfter(Clock::duration timeout) { expiresAt(Clock::now() + timeout); }

  // Takes the deadline away. A pending wait is left to end and find nothing to do, so a
  // deadline set again before then costs no timer operation.
  void expiresNever() { deadline_.store(kNever, std::memory_order_relaxed); }
  bool isSet() const { return deadline_.load(std::memory_order_relaxed) != kNever; }

  // Moves a deadline that is set to `when` without touching the timer or expired(), and
  // without the owner's lock: for progress reported while a wake may run on another
  // thread. Only the thread that sets and takes away the deadline may call it.
  void postpone(Clock::time_point when) noexcept {
    if (isSet()) deadline_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
  }

  // Cancels the pending wait: the owner is closing, or keeps no wait on the loop.
  void cancel() {
    timer_.cancel();
    waitingUntil_ = Clock::time_point::max();
  }

  // For the wake function: true when the deadline has passed, which expired() then says
  // until the next expiresAt(); false when there is none, or when it lies ahead and the
  // timer waits again for it.
  bool checkPassed() {
    waitingUntil_ = Clock::time_point::max();
    const auto deadline = deadline_.load(std::memory_order_relaxed);
    if (deadline == kNever) return false;
    const Clock::time_point when{Clock::duration(deadline)};
    if (Clock::now() < when) {
      arm(when);
      return false;
    }
    expired_ = true;
    return true;
  }
  bool expired() const { return expired_; }

  // When the pending wait ends; max when none is pending.
  Clock::time_point waitingUntil() const { return waitingUntil_; }

 private:
  static constexpr Clock::rep kNever = Clock::time_point::max().time_since_epoch().count();

  void arm(Clock::time_point when) {
    waitingUntil_ = when;
    timer_.expires_at(when);
    timer_.async_wait(
        [weak = owner_.weak_from_this(), this](const boost::system::error_code& error) {
          if (error) return;  // a newer wait replaced this one, or the wait was cancelled
          // The deadline is the owner's member: alive while the owner is.
          if (const auto owner = weak.lock()) ((*owner).*wake_)();
        });
  }

  boost::asio::steady_timer timer_;
  Owner& owner_;
  const Wake wake_;
  // Atomic only for postpone(); relaxed, it costs a plain load or store.
  std::atomic<Clock::rep> deadline_{kNever};
  Clock::time_point waitingUntil_ = Clock::time_point::max();
  bool expired_ = false;
};

}  // namespace halvex
