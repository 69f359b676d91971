#include "halvex/chat/ChatEventStream.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace halvex {

namespace {

// Resumes the consumer on its own executor, never on the producer's stack (a
// producer may hold locks of its own).
template <class Waiter>
void complete(Waiter waiter, std::optional<ChatEvent> event) {
  auto executor = waiter.work;
  boost::asio::post(executor, [waiter = std::move(waiter), event = std::move(event)]() mutable {
    std::move(waiter.handler)(std::move(event));
  });
}

}  // namespace

void ChatEventStream::yield(ChatEvent event) {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    if (!waiter_) {
      queued_.push_back(std::move(event));
      return;
    }
    waiter = std::exchange(waiter_, std::nullopt);
  }
  complete(std::move(*waiter), std::move(event));
}

void ChatEventStream::finish() {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    waiter = std::exchange(waiter_, std::nullopt);
  }
  // A waiter exists only while nothing is queued, so this is the true end.
  if (waiter) complete(std::move(*waiter), std::nullopt);
}

std::optional<ChatEvent> ChatEventStream::takeLocked() {
  if (queued_.empty()) return std::nullopt;
  ChatEvent event = std::move(queued_.front());
  queued_.pop_front();
  return event;
}

boost::asio::awaitable<std::optional<ChatEvent>> ChatEventStream::next() {
  {
    std::lock_guard lock(mutex_);
    if (auto event = takeLocked()) co_return event;
    if (finished_) co_return std::nullopt;
  }
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                 void(std::optional<ChatEvent>)>(
      [this](auto handler) {
        boost::asio::any_io_executor work =
            boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                boost::asio::execution::outstanding_work.tracked);
        waitForEvent(Waiter{Handler(std::move(handler)), std::move(work)});
      },
      boost::asio::use_awaitable);
}

void ChatEventStream::waitForEvent(Waiter waiter) {
  std::optional<ChatEvent> ready;
  {
    std::lock_guard lock(mutex_);
    // Something may have arrived between the first look and now.
    ready = takeLocked();
    if (!ready && !finished_) {
      waiter_ = std::move(waiter);
      return;
    }
  }
  complete(std::move(waiter), std::move(ready));
}

}  // namespace halvex
