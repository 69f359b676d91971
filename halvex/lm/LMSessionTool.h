#pragma once

#include <string>

#include "halvex/lm/Tool.h"

namespace halvex {

// A tool an agent offers its language-model session, with the sentence the
// agent adds to the session's instructions for it.
class LMSessionTool : public lm::Tool {
 public:
  virtual std::string sessionPrompt() const = 0;
  // The text of the tool's debug view; by default "No debug view for "
  // followed by the tool's name. (The widget showing it lives with the views.)
  virtual std::string debugView() const;
};

}  // namespace halvex
