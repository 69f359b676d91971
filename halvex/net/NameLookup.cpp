/*
 * Resolves a host name through Asio and lets the waiting side be answered before the resolver is.
 * start() posts finish() to the strand and giveUp() posts its own step there, so over_ and
 * handler_ are touched by one thread at a time.
 */
#include "halvex/net/NameLookup.h"

#include <utility>

namespace halvex::net {

NameLookup systemNameLookup(boost::asio::any_io_executor executor) {
  return [executor](const std::string& host, std::uint16_t port, NameLookupDone done) {
    // The resolver lives as long as its lookup, which may outlast whoever asked.
    auto resolver = std::make_shared<boost::asio::ip::tcp::resolver>(executor);
    resolver->async_resolve(host, std::to_string(port),
                            [resolver, done = std::move(done)](
                                const boost::system::error_code& error,
                                const boost::asio::ip::tcp::resolver::results_type& results) {
                              Endpoints endpoints;
                              for (const auto& entry : results)
                                endpoints.push_back(entry.endpoint());
                              done(error, std::move(endpoints));
                            });
  };
}

void PendingLookup::giveUp() {
  // If this step runs before start() has stored its handler, over_ makes start() answer
  // operation_aborted without looking the name up.
  boost::asio::post(strand_, [self = shared_from_this()] {
    self->over_ = true;
    self->handler_.post(boost::asio::error::operation_aborted, Endpoints());
  });
}

void PendingLookup::finish(boost::system::error_code error, Endpoints endpoints) {
  over_ = true;
  handler_.post(error, std::move(endpoints));
}

}  // namespace halvex::net
