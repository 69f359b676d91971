/*
 * Checks an event stream that producers fill with yield() and close with finish(), while a
 * coroutine takes events out through next() until it gets an empty result. One test steps the
 * consumer by hand on a single thread; the other runs it on its own thread against several
 * producers.
 */
#include "halvex/chat/ChatEventStream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

#include "halvex/chat/ChatMessage.h"

namespace halvex {
namespace {

ChatEvent answer(std::string text) {
  return ChatEvent::onReceiveMessage(
      std::make_shared<ChatMessage>(std::move(text), false, std::chrono::system_clock::now()));
}

// Suits received messages only: std::get throws for another kind of event, and the reference cast
// throws for another payload type.
std::string textOf(const ChatEvent& event) {
  const auto& received = std::get<ChatEvent::OnReceiveMessage>(event.value());
  return dynamic_cast<const ChatMessage&>(*received.message).text();
}

// The stream is held by value so it outlives the suspended coroutine; seen and ended are
// references, so the caller's variables must last until it finishes.
boost::asio::awaitable<void> drain(std::shared_ptr<ChatEventStream> stream,
                                   std::vector<std::string>& seen, bool& ended) {
  while (auto event = co_await stream->next()) seen.push_back(textOf(*event));
  ended = true;
}

TEST(ChatEventStreamTest, DeliversQueuedAndLaterEventsInOrderThenEnds) {
  boost::asio::io_context io;
  auto stream = std::make_shared<ChatEventStream>();
  std::vector<std::string> seen;
  bool ended = false;
  stream->yield(answer("one"));
  stream->yield(answer("two"));
  boost::asio::co_spawn(io, drain(stream, seen, ended), boost::asio::detached);
  io.poll();
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));

  // The consumer now waits; a later event resumes it.
  stream->yield(answer("three"));
  stream->finish();
  stream->yield(answer("after the end"));
  // An io_context that has run out of work stays stopped, and poll() would then return at once
  // without restart().
  io.restart();
  io.poll();
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(ended);
}

TEST(ChatEventStreamTest, ManyProducersLoseNothing) {
  boost::asio::io_context io;
  auto stream = std::make_shared<ChatEventStream>();
  std::vector<std::string> seen;
  bool ended = false;
  boost::asio::co_spawn(io, drain(stream, seen, ended), boost::asio::detached);
  std::thread consumer([&] { io.run(); });
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&stream, p] {
      for (int i = 0; i < 1000; ++i)
        stream->yield(answer(std::to_string(p) + ":" + std::to_string(i)));
    });
  }
  for (auto& producer : producers) producer.join();
  // Comes after the producers are joined, because an event yielded after the end is dropped and
  // the count would fall short of 4000.
  stream->finish();
  // Joining also makes seen and ended safe to read from this thread.
  consumer.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(seen.size(), 4000u);
  // Each producer's events keep their order.
  std::vector<int> nextOf(4, 0);
  // Producers may interleave freely, so a counter per producer checks the order: "2:17" must
  // arrive when nextOf[2] is 17.
  for (const auto& text : seen) {
    int p = text[0] - '0';
    EXPECT_EQ(text.substr(2), std::to_string(nextOf[p]++));
  }
}

}  // namespace
}  // namespace halvex
