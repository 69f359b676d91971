#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "halvex/net/Completion.h"

namespace halvex::net {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using NameLookupDone = std::function<void(boost::system::error_code, Endpoints)>;

// How a host name becomes addresses: calls `done` once, from any thread, perhaps
// much later (or, for a resolver that never answers, not at all).
using NameLookup =
    std::function<void(const std::string& host, std::uint16_t port, NameLookupDone done)>;

// The system's resolver (getaddrinfo, on a thread of Asio's own for `executor`'s
// context). A lookup cannot be interrupted once it runs; it ends when the system's
// resolver answers or gives up.
NameLookup systemNameLookup(boost::asio::any_io_executor executor);

// One lookup that its owner can stop waiting for at once: the awaiting side is
// answered (operation_aborted) by giveUp() or by its cancellation slot without
// waiting for the lookup itself, whose late answer is dropped. Shared by the awaiting
// operation and whoever may give up; giveUp() may be called from any thread.
class PendingLookup : public std::enable_shared_from_this<PendingLookup> {
 public:
  explicit PendingLookup(const boost::asio::any_io_executor& executor)
      : strand_(boost::asio::make_strand(executor)) {}

  template <typename Token>
  auto start(NameLookup lookup, std::string host, std::uint16_t port, Token&& token) {
    auto initiation = [self = shared_from_this(), lookup = std::move(lookup),
                       host = std::move(host), port](auto handler) mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) {
        slot.assign([weak = self->weak_from_this()](boost::asio::cancellation_type) {
          if (auto pending = weak.lock()) pending->giveUp();
        });
      }
      boost::asio::dispatch(
          self->strand_, [self, lookup = std::move(lookup), host = std::move(host), port,
                          handler = std::move(handler)]() mutable {
            self->handler_ = Answer(std::move(handler), self->strand_);
            if (self->over_) {
              self->handler_.post(boost::asio::error::operation_aborted, Endpoints());
              return;
            }
            lookup(host, port, [self](boost::system::error_code error, Endpoints endpoints) {
              boost::asio::post(self->strand_,
                                [self, error, endpoints = std::move(endpoints)]() mutable {
                                  self->finish(error, std::move(endpoints));
                                });
            });
          });
    };
    return boost::asio::async_initiate<Token, void(boost::system::error_code, Endpoints)>(
        std::move(initiation), token);
  }

  void giveUp();

 private:
  using Answer = Completion<boost::system::error_code, Endpoints>;
  void finish(boost::system::error_code error, Endpoints endpoints);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Answer handler_;     // on strand_
  bool over_ = false;  // on strand_: answered, or given up before it started
};

}  // namespace halvex::net
