#pragma once

#include <string>
#include <vector>

namespace halvex::lm {

// What a session tells its model before any prompt, as the text parts it was
// built from, in order. Plain value.
struct Instructions {
  std::vector<std::string> parts;

  // The parts that are not empty, joined by one line feed.
  std::string text() const {
    std::string joined;
    for (const auto& part : parts) {
      if (part.empty()) continue;
      if (!joined.empty()) joined += '\n';
      joined += part;
    }
    return joined;
  }

  friend bool operator==(const Instructions&, const Instructions&) = default;
};

}  // namespace halvex::lm
