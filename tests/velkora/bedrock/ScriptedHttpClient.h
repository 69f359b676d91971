/*
 * Test doubles for code that sends HTTP requests and asks for AWS credentials, with no network
 * involved. A test queues answers with script(); send() and open() both go through take(), which
 * records the request and then hands out the oldest answer or throws. One queue and one request
 * list serve both calls, so answers must be scripted in the order in which the code under test
 * will make its requests.
 */
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentialsProvider.h"

namespace velkora::bedrock::testing {

// One scripted answer: either a failure before any status, or a status with
// headers and a body given in pieces, optionally breaking off after them.
struct ScriptedAnswer {
  std::optional<halvex::net::HttpError::Kind> failBeforeStatus{};
  int status = 200;
  halvex::net::HttpHeaders headers{};
  std::vector<std::string> pieces{};
  std::optional<halvex::net::HttpError::Kind> failAfterPieces{};
};

// An HttpClient that answers from a script, in order, and keeps every request it
// was given (as sent: headers, signature and all). Thread-safe.
class ScriptedHttpClient final : public halvex::net::HttpClient {
 public:
  void script(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<halvex::net::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  boost::asio::awaitable<halvex::net::HttpResponse> send(
      halvex::net::HttpRequest request) override {
    ScriptedAnswer answer = take(std::move(request));
    halvex::net::HttpResponse response{answer.status, answer.headers, {}};
    // The pieces are joined: "ab" and "c" arrive as the body "abc". With failAfterPieces set the
    // joined body is lost, because the throw comes before the return.
    for (const auto& piece : answer.pieces) response.body += piece;
    if (answer.failAfterPieces)
      throw halvex::net::HttpError(*answer.failAfterPieces, "scripted break");
    co_return response;
  }

  boost::asio::awaitable<std::unique_ptr<halvex::net::HttpStream>> open(
      halvex::net::HttpRequest request) override {
    ScriptedAnswer answer = take(std::move(request));
    co_return std::make_unique<Stream>(std::move(answer));
  }

 private:
  class Stream final : public halvex::net::HttpStream {
   public:
    explicit Stream(ScriptedAnswer answer)
        : answer_(std::move(answer)), head_{answer_.status, answer_.headers, {}} {}
    const halvex::net::HttpResponse& head() const override { return head_; }
    boost::asio::awaitable<std::optional<std::string>> read() override {
      if (next_ < answer_.pieces.size()) co_return answer_.pieces[next_++];
      if (answer_.failAfterPieces) {
        throw halvex::net::HttpError(*answer_.failAfterPieces, "scripted break");
      }
      co_return std::nullopt;
    }

   private:
    // Declared before head_, whose initialiser reads the status and headers from it. With the two
    // swapped, head_ would be built from a member that does not exist yet.
    ScriptedAnswer answer_;
    halvex::net::HttpResponse head_;
    std::size_t next_ = 0;
  };

  ScriptedAnswer take(halvex::net::HttpRequest request) {
    std::lock_guard lock(mutex_);
    // Recorded before anything can throw, so requests() also holds the requests that failed.
    requests_.push_back(std::move(request));
    if (answers_.empty()) {
      throw halvex::net::HttpError(halvex::net::HttpError::Kind::connect,
                                   "no scripted answer left");
    }
    ScriptedAnswer answer = std::move(answers_.front());
    // Popped before a scripted failure is thrown: the failing answer is used up, and a retry gets
    // the one after it.
    answers_.pop_front();
    if (answer.failBeforeStatus)
      throw halvex::net::HttpError(*answer.failBeforeStatus, "scripted failure");
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> answers_;
  std::vector<halvex::net::HttpRequest> requests_;
};

// Fixed credentials, counting how often they were asked for.
class FixedCredentialsProvider final : public AwsCredentialsProvider {
 public:
  explicit FixedCredentialsProvider(AwsCredentials credentials)
      : credentials_(std::move(credentials)) {}
  boost::asio::awaitable<AwsCredentials> credentials() override {
    ++calls;
    co_return credentials_;
  }
  int calls = 0;

 private:
  AwsCredentials credentials_;
};

}  // namespace velkora::bedrock::testing
