/*
 * Builds the text that what() returns for a failed model turn. Each factory fixes the kind and
 * wraps the caller's description in a Context, and the constructor then joins a fixed sentence for
 * that kind with the description.
 */
#include "halvex/lm/GenerationError.h"

namespace halvex::lm {

namespace {

const char* summary(GenerationError::Kind kind) {
  switch (kind) {
    case GenerationError::Kind::exceededContextWindowSize:
      return "The conversation exceeds the model's context window";
    case GenerationError::Kind::modelUnavailable:
      return "The language model is unavailable";
    case GenerationError::Kind::rateLimited:
      return "The language model is rate limited";
    case GenerationError::Kind::concurrentRequests:
      return "The session is already responding to a prompt";
    case GenerationError::Kind::decodingFailure:
      return "The model's output could not be decoded";
  }
  // Reached only by a value outside the enumeration, since each named kind returns above.
  return "The language model failed";
}

}  // namespace

GenerationError::GenerationError(Kind kind, Context context)
    : kind_(kind), context_(std::move(context)) {
  text_ = summary(kind_);
  // Reads the member because the parameter has been moved from. With rateLimited and "slow down"
  // the text is "The language model is rate limited: slow down"; an empty description leaves the
  // bare sentence without a colon.
  if (!context_.debugDescription.empty()) text_ += ": " + context_.debugDescription;
}

GenerationError GenerationError::exceededContextWindowSize(std::string debugDescription) {
  return {Kind::exceededContextWindowSize, {std::move(debugDescription)}};
}
GenerationError GenerationError::modelUnavailable(std::string debugDescription) {
  return {Kind::modelUnavailable, {std::move(debugDescription)}};
}
GenerationError GenerationError::rateLimited(std::string debugDescription) {
  return {Kind::rateLimited, {std::move(debugDescription)}};
}
GenerationError GenerationError::concurrentRequests(std::string debugDescription) {
  return {Kind::concurrentRequests, {std::move(debugDescription)}};
}
GenerationError GenerationError::decodingFailure(std::string debugDescription) {
  return {Kind::decodingFailure, {std::move(debugDescription)}};
}

}  // namespace halvex::lm
