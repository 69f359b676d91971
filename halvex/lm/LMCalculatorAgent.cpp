/*
 * Runs each question as one turn on the current session and turns whatever is thrown into a reply
 * with a zero result. The constructor and createNewSession() build sessions from the tool list of
 * that moment, while respondTo() takes its own reference to the session and awaits without holding
 * a lock. One mutex guards the tools, session and observer; a second one guards only the console.
 */
#include "halvex/lm/LMCalculatorAgent.h"

#include "halvex/lm/CompoundingCalculationError.h"
#include "halvex/lm/CompoundingIntentError.h"
#include "halvex/lm/GenerationError.h"
#include "halvex/lm/ToolCallError.h"

namespace halvex {

namespace {

constexpr const char* kFailed = "failed to generate a response. ";

}  // namespace

LMCalculatorAgent::LMCalculatorAgent(std::vector<std::shared_ptr<LMSessionTool>> tools,
                                     std::shared_ptr<lm::SystemLanguageModel> model,
                                     std::ostream& console)
    : model_(std::move(model)), console_(console), tools_(std::move(tools)) {
  // Runs in the body because makeSession() reads model_ and tools_. No lock is needed, as no other
  // thread can know the object yet.
  session_ = makeSession();
}

std::vector<std::shared_ptr<LMSessionTool>> LMCalculatorAgent::tools() const {
  std::lock_guard lock(mutex_);
  return tools_;
}

void LMCalculatorAgent::setTools(std::vector<std::shared_ptr<LMSessionTool>> tools) {
  std::lock_guard lock(mutex_);
  tools_ = std::move(tools);
}

std::shared_ptr<lm::LanguageModelSession> LMCalculatorAgent::currentLanguageModelSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

lm::Instructions LMCalculatorAgent::instructionsFor(
    const std::vector<std::shared_ptr<LMSessionTool>>& tools) {
  std::string joined;
  for (const auto& tool : tools) {
    // Comparing addresses singles out the first element, so prompts "A" and "B" give "A", three
    // line feeds, then "B", with no separator at either end.
    if (&tool != &tools.front()) joined += "\n\n\n";
    joined += tool->sessionPrompt();
  }
  // Instructions::text() skips the empty first part, so it adds no leading line feed to what the
  // model reads.
  return lm::Instructions{{"", std::move(joined)}};
}

CompoundingGuideResult LMCalculatorAgent::zeroResult() {
  return CompoundingGuideResult{0,
                                0,
                                0,
                                CompoundingCalculatorFrequency::annually,
                                0,
                                0,
                                CompoundingContributionFrequency::monthly};
}

std::shared_ptr<lm::LanguageModelSession> LMCalculatorAgent::makeSession() const {
  // The session gets its own list of base-class pointers, which is why a later setTools() does not
  // reach it.
  std::vector<std::shared_ptr<lm::Tool>> tools(tools_.begin(), tools_.end());
  return std::make_shared<lm::LanguageModelSession>(model_, std::move(tools),
                                                    instructionsFor(tools_));
}

boost::asio::awaitable<bool> LMCalculatorAgent::createNewSession() {
  // Nothing is awaited while this lock is held, so the coroutine cannot suspend with it or resume
  // on another thread to release it.
  std::lock_guard lock(mutex_);
  session_ = makeSession();
  co_return true;
}

void LMCalculatorAgent::setFailureObserver(FailureObserver observer) {
  std::lock_guard lock(mutex_);
  failureObserver_ = std::move(observer);
}

void LMCalculatorAgent::writeLine(const std::string& line) {
  // Keeps lines from concurrent turns whole, and a slow stream does not hold up callers that need
  // mutex_.
  std::lock_guard lock(consoleMutex_);
  console_ << line << '\n' << std::flush;
}

boost::asio::awaitable<CalculatorAgentResponse> LMCalculatorAgent::respondTo(std::string prompt) {
  // The turn holds its own reference, so a new session made meanwhile does not end it.
  const std::shared_ptr<lm::LanguageModelSession> session = currentLanguageModelSession();
  std::string reply;
  try {
    auto response = co_await session->respond<CalculatorAgentResponse>(std::move(prompt), true,
                                                                       lm::GenerationOptions{});
    co_return std::move(response.content);
  } catch (const lm::GenerationError& error) {
    if (error.kind() == lm::GenerationError::Kind::exceededContextWindowSize) {
      // The session does not trim its transcript, so room comes back only with createNewSession().
      // The caller still gets the same reply as for other generation errors.
      writeLine("Token limit reached. Please summarize or reset the session.");
    }
    reply = std::string(kFailed) + "Please try it again";
    FailureObserver observer;
    {
      std::lock_guard lock(mutex_);
      // The observer is copied under the lock and called after its release, so it may itself call
      // setFailureObserver() or another method that locks mutex_.
      observer = failureObserver_;
    }
    if (observer) observer(error.what());
  } catch (const lm::ToolCallError& error) {
    if (auto intent = error.underlyingErrorAs<CompoundingIntentError>()) {
      reply = "Insufficient Info: " + intent->message();
      writeLine(reply);
    } else if (auto calculation = error.underlyingErrorAs<CompoundingCalculationError>()) {
      reply = "Calc error: " + calculation->message();
      writeLine(reply);
    } else {
      // Other tool errors go only into the reply; unlike the two cases above, they write no
      // console line.
      reply = kFailed + std::string(error.what());
    }
  } catch (const std::exception& error) {
    // A CancellationError from the session also lands here, so that turn returns a reply ending in
    // "The response was cancelled." instead of throwing.
    writeLine("Unknown error: " + std::string(error.what()));
    reply = kFailed + std::string(error.what());
  } catch (...) {
    const std::string description = "The operation couldn't be completed.";
    writeLine("Unknown error: " + description);
    reply = kFailed + description;
  }
  co_return CalculatorAgentResponse{std::move(reply), zeroResult()};
}

}  // namespace halvex
