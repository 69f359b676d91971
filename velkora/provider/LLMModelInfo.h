#pragma once

#include <string>

namespace velkora {

// The description of one model a provider can answer with.
class LLMModelInfo {
 public:
  virtual ~LLMModelInfo() = default;
  virtual std::string name() const = 0;     // display name
  virtual std::string modelId() const = 0;  // the identifier a request names
};

}  // namespace velkora
