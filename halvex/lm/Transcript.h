#pragma once

#include <string>
#include <vector>

namespace halvex::lm {

// What a session has exchanged with its model, in order. Plain value.
struct Transcript {
  struct Entry {
    enum class Kind {
      instructions,  // text: the session's instructions
      prompt,        // text: the user's prompt
      toolCall,      // toolName, text: the arguments as JSON
      toolOutput,    // toolName, text: the output as JSON
      response,      // text: the answer as JSON
    };
    Kind kind;
    std::string toolName;
    std::string text;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> entries;

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

}  // namespace halvex::lm
