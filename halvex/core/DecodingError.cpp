/*
 * Builds the message that what() returns from the kind, the path and the detail, and keeps the
 * three parts for callers that need them separately.
 */
#include "halvex/core/DecodingError.h"

namespace halvex {
namespace {

std::string describe(DecodingError::Kind kind, const std::vector<std::string>& path,
                     const std::string& debugDescription) {
  std::string where;
  // The dot is added only once something precedes it, so {"messages", "Index 0"} becomes
  // "messages.Index 0".
  for (const auto& piece : path) where += (where.empty() ? "" : ".") + piece;
  std::string text;
  switch (kind) {
    case DecodingError::Kind::typeMismatch:
      text = "Type mismatch";
      break;
    case DecodingError::Kind::keyNotFound:
      text = "Missing member";
      break;
    case DecodingError::Kind::valueNotFound:
      text = "Missing value";
      break;
    case DecodingError::Kind::dataCorrupted:
      text = "Data corrupted";
      break;
  }
  // An empty path means the document's root, and the "at" part is left out.
  if (!where.empty()) text += " at \"" + where + "\"";
  return text + ": " + debugDescription;
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::vector<std::string> codingPath,
                             std::string debugDescription)
    : std::runtime_error(describe(kind, codingPath, debugDescription)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)) {}

}  // namespace halvex
