#pragma once

#include <exception>
#include <string>

namespace halvex::lm {

// A turn of a LanguageModelSession that the model could not complete. Callers
// tell the cases apart by kind(); what() is a sentence for people, ending in
// the context's debug description when there is one.
class GenerationError : public std::exception {
 public:
  enum class Kind {
    exceededContextWindowSize,  // the prompt does not fit the model's context
    modelUnavailable,           // the backend is unreachable or refused the request
    rateLimited,                // the backend asked to slow down
    concurrentRequests,         // the session was already answering another prompt
    decodingFailure,            // the model's output does not fit the expected schema
  };

  struct Context {
    std::string debugDescription;
  };

  GenerationError(Kind kind, Context context);

  static GenerationError exceededContextWindowSize(std::string debugDescription);
  static GenerationError modelUnavailable(std::string debugDescription);
  static GenerationError rateLimited(std::string debugDescription);
  static GenerationError concurrentRequests(std::string debugDescription);
  static GenerationError decodingFailure(std::string debugDescription);

  Kind kind() const noexcept { return kind_; }
  const Context& context() const noexcept { return context_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  Context context_;
  std::string text_;
};

// The end of a turn whose caller cancelled it (through the awaiting
// coroutine's cancellation slot) before it completed.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The response was cancelled."; }
};

}  // namespace halvex::lm
