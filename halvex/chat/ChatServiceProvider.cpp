/*
 * Gives back ends without topics a coroutine that ignores its argument.
 */
#include "halvex/chat/ChatServiceProvider.h"

namespace halvex {

boost::asio::awaitable<bool> ChatServiceProvider::setNewTopic(
    std::optional<std::string> /*topic*/) {
  co_return false;
}

}  // namespace halvex
