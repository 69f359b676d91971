#pragma once

#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvex/chat/ChatServiceProvider.h"

namespace halvex::testing {

// A chat back end whose answers the test chooses: what sendMessage() returns or
// throws, whether it waits for the test before returning, and which events the
// stream carries (the test yields them through stream()). Records every call.
// Its awaits must all run on one thread (one event loop) at a time.
class ScriptedChatServiceProvider final : public ChatServiceProvider {
 public:
  boost::asio::awaitable<std::shared_ptr<ChatEventStream>> eventStream() override;
  boost::asio::awaitable<bool> sendMessage(std::shared_ptr<const ChatMessageBase> message) override;
  boost::asio::awaitable<bool> stopWaitingSessionresponse() override;
  boost::asio::awaitable<bool> disconnect() override;

  const std::shared_ptr<ChatEventStream>& stream() const { return stream_; }

  // Script.
  bool acceptMessages = true;
  std::exception_ptr sendError;
  std::exception_ptr stopError;
  // sendMessage() and stopWaitingSessionresponse() wait until release() when set.
  bool holdSends = false;
  bool holdStops = false;
  void release();

  // Record.
  std::vector<std::shared_ptr<const ChatMessageBase>> sent;
  int stopRequests = 0;
  int heldCalls() const { return static_cast<int>(held_.size()); }

 private:
  boost::asio::awaitable<void> waitForRelease();

  std::shared_ptr<ChatEventStream> stream_ = std::make_shared<ChatEventStream>();
  std::vector<std::shared_ptr<boost::asio::steady_timer>> held_;
};

}  // namespace halvex::testing
