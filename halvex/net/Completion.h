#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <utility>

namespace halvex::net {

// A type-erased, move-only completion handler of an asynchronous operation.
// post() hands the result to the handler through its associated executor (the
// fallback when it has none), never inline, and detaches its cancellation slot.
// Not thread-safe; used from one strand.
template <typename... Args>
class Completion {
 public:
  Completion() = default;
  template <typename Handler>
  Completion(Handler handler, boost::asio::any_io_executor fallback)
      : impl_(std::make_unique<Impl<Handler>>(std::move(handler), std::move(fallback))) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Completes the operation; the Completion is empty afterwards. No-op when empty.
  void post(Args... args) {
    if (auto impl = std::move(impl_)) impl->post(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(Args... args) = 0;
  };

  template <typename Handler>
  struct Impl final : Base {
    Impl(Handler h, boost::asio::any_io_executor f)
        : handler(std::move(h)), fallback(std::move(f)) {}
    void post(Args... args) override {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      auto executor = boost::asio::get_associated_executor(handler, fallback);
      boost::asio::post(executor,
                        [handler = std::move(handler), ... values = std::move(args)]() mutable {
                          std::move(handler)(std::move(values)...);
                        });
    }
    Handler handler;
    boost::asio::any_io_executor fallback;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace halvex::net
