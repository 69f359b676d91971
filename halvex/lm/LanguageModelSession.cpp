/*
 * Drives a turn as a loop: render the transcript, check that it fits the model's window, generate,
 * parse, then finish, retry with a correction or run a tool. Prompts, tool calls, tool outputs and
 * answers are appended to the transcript as they occur, and the next pass renders it again, which
 * is how the model sees a tool's output. The mutex is taken only for short reads and writes of
 * shared state and never across an await; the responding_ flag is what keeps turns apart.
 */
#include "halvex/lm/LanguageModelSession.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "halvex/lm/GenerationError.h"
#include "halvex/lm/ReplyProtocol.h"
#include "halvex/lm/ToolCallError.h"

namespace halvex::lm {

namespace asio = boost::asio;

namespace {

bool isAbort(const boost::system::system_error& error) {
  return error.code() == asio::error::operation_aborted;
}

asio::awaitable<void> throwIfCancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw CancellationError();
}

}  // namespace

LanguageModelSession::LanguageModelSession(std::shared_ptr<SystemLanguageModel> model,
                                           std::vector<std::shared_ptr<Tool>> tools,
                                           Instructions instructions)
    : model_(std::move(model)), tools_(std::move(tools)), instructions_(std::move(instructions)) {
  // The instructions become the first entry, ahead of any prompt.
  transcript_.entries.push_back({Transcript::Entry::Kind::instructions, "", instructions_.text()});
}

Transcript LanguageModelSession::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

bool LanguageModelSession::isResponding() const {
  std::lock_guard lock(mutex_);
  return responding_;
}

std::int64_t LanguageModelSession::longestReplyTokens() const {
  std::lock_guard lock(mutex_);
  return longestReplyTokens_;
}

void LanguageModelSession::noteReply(std::string_view text) {
  std::lock_guard lock(mutex_);
  longestReplyTokens_ = std::max(longestReplyTokens_, estimateTokens(text));
}

void LanguageModelSession::append(Transcript::Entry entry) {
  std::lock_guard lock(mutex_);
  transcript_.entries.push_back(std::move(entry));
}

// The schema is kept by reference across suspensions, so it must live until the turn ends. The
// typed overload meets this with a temporary that lasts for its whole co_await expression.
asio::awaitable<GeneratedContent> LanguageModelSession::respond(std::string prompt,
                                                                const GenerationSchema& schema,
                                                                bool includeSchemaInPrompt,
                                                                GenerationOptions options) {
  {
    std::lock_guard lock(mutex_);
    // Test and set happen under one lock, so two simultaneous calls cannot both pass. The refused
    // call throws before its prompt is recorded.
    if (responding_)
      throw GenerationError::concurrentRequests("Wait for the current response to finish");
    responding_ = true;
    transcript_.entries.push_back({Transcript::Entry::Kind::prompt, "", std::move(prompt)});
  }
  // Clears the flag on every way out, exceptions and destruction of the coroutine included. It is
  // created only after the flag is set, so a refused call cannot clear the running turn's flag,
  // and outside the locked block, because its destructor takes the same mutex.
  struct Done {
    LanguageModelSession& session;
    ~Done() {
      std::lock_guard lock(session.mutex_);
      session.responding_ = false;
    }
  } done{*this};

  ModelRequest request;
  request.system = renderSystemText(instructions_, tools_, schema, includeSchemaInPrompt);
  request.options = std::move(options);
  // The system text stays the same for the whole turn, so it is counted once, outside the loop.
  const std::int64_t systemTokens = estimateTokens(request.system);

  int toolCalls = 0;
  int corrections = 0;
  std::string correction;
  for (;;) {
    co_await throwIfCancelled();
    request.user = renderTranscript(transcript(), correction);
    // The reply is written into the same window as the prompt.
    const std::int64_t replyTokens =
        request.options.maximumResponseTokens.value_or(longestReplyTokens());
    // With 600 system, 300 user and 200 reply tokens the sum is 1100, which fails in a window of
    // 1000; an exact fit passes. Without a set maximum, a session's first request reserves nothing
    // for the reply, as no reply has been measured yet.
    const std::int64_t tokens = systemTokens + estimateTokens(request.user) + replyTokens;
    if (tokens > model_->contextTokens()) {
      throw GenerationError::exceededContextWindowSize(
          "The prompt and its reply take about " + std::to_string(tokens) +
          " tokens; the model reads " + std::to_string(model_->contextTokens()));
    }

    std::string text;
    try {
      text = co_await model_->generate(request);
    } catch (const boost::system::system_error& error) {
      if (isAbort(error)) throw CancellationError();
      throw;
    }
    co_await throwIfCancelled();
    // Noted before parsing, so rejected replies also raise the reserve for later requests.
    noteReply(text);

    ModelReply reply = parseReply(text, tools_, schema);
    if (reply.kind == ModelReply::Kind::rejected) {
      // Tested before the increment: with a limit of 3, three rejections each earn a retry and the
      // fourth fails the turn.
      if (corrections == kMaxCorrections)
        throw GenerationError::decodingFailure("The model's reply was not accepted: " +
                                               reply.problem);
      ++corrections;
      // The problem goes only into the next rendered request; neither it nor the rejected reply
      // enters the transcript.
      correction = reply.problem;
      continue;
    }
    // Stops an old complaint from following the next tool call. The count is not reset, so the
    // limit covers the whole turn.
    correction.clear();

    if (reply.kind == ModelReply::Kind::answer) {
      append({Transcript::Entry::Kind::response, "", reply.content.jsonString()});
      co_return std::move(reply.content);
    }

    // The eighth call still runs; the ninth fails here, before it is recorded or executed.
    if (++toolCalls > kMaxToolCalls) {
      throw GenerationError::decodingFailure("The model called tools more than " +
                                             std::to_string(kMaxToolCalls) + " times in one turn");
    }
    const std::string toolName = reply.tool->name();
    // The arguments are written out before the call below moves them away.
    append({Transcript::Entry::Kind::toolCall, toolName, reply.content.jsonString()});
    GeneratedContent output;
    std::exception_ptr failure;
    try {
      output = co_await reply.tool->call(std::move(reply.content));
    } catch (const CancellationError&) {
      throw;
    } catch (const boost::system::system_error& error) {
      if (isAbort(error)) throw CancellationError();
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    // The tool's own exception, of whatever type, travels inside ToolCallError. The transcript
    // then keeps the call without an output entry.
    if (failure) throw ToolCallError(reply.tool, failure);
    append({Transcript::Entry::Kind::toolOutput, toolName, output.jsonString()});
  }
}

}  // namespace halvex::lm
