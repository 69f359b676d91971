#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationOptions.h"
#include "halvex/lm/GenerationSchema.h"
#include "halvex/lm/Instructions.h"
#include "halvex/lm/SystemLanguageModel.h"
#include "halvex/lm/Tool.h"
#include "halvex/lm/Transcript.h"

namespace halvex::lm {

// One conversation with a model: its instructions, the tools it may call and
// the transcript of every turn so far.
//
// A turn (respond) sends the instructions, the tools, the answer's schema and
// the transcript, and lets the model call tools (at most kMaxToolCalls) until
// it answers with content that fits the schema. Each rejected reply gets one
// corrective retry (the model is told what was wrong), at most kMaxCorrections
// in a turn; the next rejection fails the turn with
// GenerationError::decodingFailure. A tool that throws ends the turn with
// ToolCallError. A request that does not fit the model's context fails with
// exceededContextWindowSize before it is sent; it counts the system text, the
// whole transcript (the model's answers and tool calls included) and room for
// the reply to come: the turn's maximumResponseTokens, else as much as the
// longest reply the model has given in this session. Cancelling the awaiting
// coroutine (terminal cancellation through its slot) ends the turn with
// CancellationError. A failed turn keeps what it added to the transcript.
//
// Thread safety: all operations may be called from any thread; one turn runs
// at a time (a second concurrent respond fails with concurrentRequests).
// Lifetime: the session must outlive its turns; hold it in a shared_ptr and
// keep a copy for the duration of a turn.
class LanguageModelSession {
 public:
  static constexpr int kMaxToolCalls = 8;
  static constexpr int kMaxCorrections = 3;

  LanguageModelSession(std::shared_ptr<SystemLanguageModel> model,
                       std::vector<std::shared_ptr<Tool>> tools, Instructions instructions);

  const std::shared_ptr<SystemLanguageModel>& model() const { return model_; }
  const std::vector<std::shared_ptr<Tool>>& tools() const { return tools_; }
  const Instructions& instructions() const { return instructions_; }
  Transcript transcript() const;
  bool isResponding() const;

  template <class T>
  struct Response {
    T content;
    GeneratedContent rawContent;
  };

  // One turn answering `prompt` with a T.
  template <class T>
  boost::asio::awaitable<Response<T>> respond(std::string prompt, bool includeSchemaInPrompt = true,
                                              GenerationOptions options = {}) {
    GeneratedContent raw = co_await respond(std::move(prompt), Generable<T>::generationSchema(),
                                            includeSchemaInPrompt, std::move(options));
    T content = Generable<T>::fromGeneratedContent(raw);
    co_return Response<T>{std::move(content), std::move(raw)};
  }

  // One turn answering `prompt` with content that fits `schema`.
  boost::asio::awaitable<GeneratedContent> respond(std::string prompt,
                                                   const GenerationSchema& schema,
                                                   bool includeSchemaInPrompt,
                                                   GenerationOptions options);

 private:
  void append(Transcript::Entry entry);
  std::int64_t longestReplyTokens() const;
  void noteReply(std::string_view text);

  const std::shared_ptr<SystemLanguageModel> model_;
  const std::vector<std::shared_ptr<Tool>> tools_;
  const Instructions instructions_;

  mutable std::mutex mutex_;
  Transcript transcript_;
  bool responding_ = false;
  std::int64_t longestReplyTokens_ = 0;
};

}  // namespace halvex::lm
