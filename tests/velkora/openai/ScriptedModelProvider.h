#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkora/provider/LLMModelProvider.h"

namespace velkora::testing {

// A role given by its text.
class TextRole final : public LLMChatRole {
 public:
  explicit TextRole(std::string name) : name_(std::move(name)) {}
  std::string roleName() const override { return name_; }

 private:
  std::string name_;
};

// A model provider that answers from a script and records every call. Configure it before
// the first call; calls may then come from any thread at once.
class ScriptedModelProvider : public LLMModelProvider {
 public:
  struct Call {
    std::string modelId;
    std::string systemPrompt;
    std::string userPrompt;
    bool streamed = false;
  };

  // The whole answer; a streamed answer sends these pieces (by default the answer itself
  // cut into "Hel" and "lo").
  std::string answer = "Hello";
  std::function<std::vector<std::string>(const Call&)> pieces = [](const Call&) {
    return std::vector<std::string>{"Hel", "lo"};
  };
  std::string role = "assistant";
  // Thrown by chat(), and by streamChat() before any handler runs.
  std::exception_ptr failure;
  // A streamed turn that breaks after this many pieces: it throws `midwayFailure`, or
  // returns normally (as a provider whose turn broke does) when that is null.
  std::optional<std::size_t> breakAfterPieces;
  std::exception_ptr midwayFailure;
  // Awaited before each piece is handed on (index of the piece); lets a test hold a
  // stream open.
  std::function<boost::asio::awaitable<void>(const Call&, std::size_t)> beforePiece;

  boost::asio::awaitable<std::string> chat(std::string modelId, std::string systemPrompt,
                                           std::string userPrompt) override {
    record({modelId, systemPrompt, userPrompt, false});
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }

  boost::asio::awaitable<void> streamChat(std::string modelId, std::string systemPrompt,
                                          std::string userPrompt, OnMessageStart onMessageStart,
                                          OnText onText,
                                          OnMessageComplete onMessageComplete) override {
    Call call{modelId, systemPrompt, userPrompt, true};
    record(call);
    if (failure) std::rethrow_exception(failure);
    co_await onMessageStart(TextRole(role));
    auto texts = pieces(call);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (breakAfterPieces && i == *breakAfterPieces) {
        if (midwayFailure) std::rethrow_exception(midwayFailure);
        co_return;
      }
      if (beforePiece) co_await beforePiece(call, i);
      // Give other turns on the loop a chance to interleave with this one.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
      co_await onText(texts[i]);
    }
    if (breakAfterPieces && *breakAfterPieces >= texts.size()) {
      if (midwayFailure) std::rethrow_exception(midwayFailure);
      co_return;
    }
    co_await onMessageComplete();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace velkora::testing
