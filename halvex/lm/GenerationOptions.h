#pragma once

#include <cstdint>
#include <optional>

namespace halvex::lm {

// How the model picks its tokens. Greedy always takes the likeliest one;
// random samples from the smallest set of tokens whose probabilities reach
// `probabilityThreshold`.
struct SamplingMode {
  enum class Kind { greedy, random };
  Kind kind = Kind::greedy;
  std::optional<double> probabilityThreshold;

  static SamplingMode greedy() { return {}; }
  static SamplingMode random(std::optional<double> probabilityThreshold = std::nullopt) {
    return {Kind::random, probabilityThreshold};
  }
  friend bool operator==(const SamplingMode&, const SamplingMode&) = default;
};

// Per-turn settings; whatever is unset is the model's default. Plain value.
struct GenerationOptions {
  std::optional<SamplingMode> sampling;
  std::optional<double> temperature;
  std::optional<std::int64_t> maximumResponseTokens;

  friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

}  // namespace halvex::lm
