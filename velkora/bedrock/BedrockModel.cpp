/*
 * Maps each model constant to its display name and catalogue id, and turns a constant plus a
 * region into the id for the request path. One static table, indexed by the constant's value,
 * feeds all three public functions. For the path id, the region is first reduced to a short list
 * of geographies, which is then matched against the bits of the model's row; the first hit
 * supplies the prefix.
 */
#include "velkora/bedrock/BedrockModel.h"

namespace velkora::bedrock {
namespace {

// One bit each, so a row combines its profiles with | and a single & tests for one of them.
enum Geography : unsigned {
  none = 0,
  us = 1u << 0,
  eu = 1u << 1,
  jp = 1u << 2,
  apac = 1u << 3,
  ca = 1u << 4,
  usGov = 1u << 5,
  global = 1u << 6,
};

struct ModelRecord {
  std::string_view name;
  std::string_view id;
  // The system inference profiles through which the model is invoked; none means
  // the bare id is served on demand.
  unsigned profiles;
};

// The constant's value is the row index and is not checked, so rows must keep the order and number
// of the BedrockModel constants; a row out of place gives a model another one's name and id.
const ModelRecord& record(BedrockModel model) {
  static constexpr ModelRecord records[] = {
      {"Claude Opus v4.6", "anthropic.claude-opus-4-6-v1", global | us | eu | jp | apac},
      {"Claude Opus v4.5", "anthropic.claude-opus-4-5-20251101-v1:0", global | us | eu},
      {"Claude Opus v4", "anthropic.claude-opus-4-20250514-v1:0", us},
      {"Claude Sonnet v4", "anthropic.claude-sonnet-4-20250514-v1:0", global | us | eu | apac},
      {"Claude V3.7 Sonnet", "anthropic.claude-3-7-sonnet-20250219-v1:0", us | eu | apac},
      // Served through profiles in most regions; where the region's geography
      // has none, the bare id is still worth trying.
      {"Claude V3.5 Sonnet V2", "anthropic.claude-3-5-sonnet-20241022-v2:0", us | apac},
      {"Claude V3.5 Sonnet", "anthropic.claude-3-5-sonnet-20240620-v1:0", none},
      {"Claude V3.5 Haiku", "anthropic.claude-3-5-haiku-20241022-v1:0", us},
      {"Claude V3 Haiku", "anthropic.claude-3-haiku-20240307-v1:0", none},
      {"Claude V3 Opus", "anthropic.claude-3-opus-20240229-v1:0", none},
      {"Claude V2.1", "anthropic.claude-v2:1", none},
      {"Claude V2", "anthropic.claude-v2", none},
      {"Claude V1", "anthropic.claude-v1", none},
      {"Claude Instant", "anthropic.claude-instant-v1", none},
  };
  return records[static_cast<std::size_t>(model)];
}

struct RegionProfiles {
  // Preferred geographies, best first; `none` fills unused places.
  std::array<Geography, 2> geographies;
  // Whether the global profile may serve as a fallback here.
  bool commercial;
};

RegionProfiles regionProfiles(std::string_view region) {
  auto startsWith = [&](std::string_view prefix) { return region.starts_with(prefix); };
  // Must come before the "us-" test, which "us-gov-west-1" would also pass.
  if (startsWith("us-gov-")) return {{usGov, none}, false};
  if (startsWith("cn-") || startsWith("eusc-")) return {{none, none}, false};
  if (startsWith("us-")) return {{us, none}, true};
  if (startsWith("eu-")) return {{eu, none}, true};
  // Tested before the general "ap-" case. A model without a jp profile falls to the second place:
  // Sonnet v4 gets "apac." here, Opus v4.6 gets "jp.".
  if (region == "ap-northeast-1") return {{jp, apac}, true};
  if (startsWith("ap-")) return {{apac, none}, true};
  if (startsWith("ca-")) return {{ca, none}, true};
  return {{none, none}, true};
}

std::string_view prefix(Geography geography) {
  switch (geography) {
    case us:
      return "us.";
    case eu:
      return "eu.";
    case jp:
      return "jp.";
    case apac:
      return "apac.";
    case ca:
      return "ca.";
    case usGov:
      return "us-gov.";
    case global:
      return "global.";
    case none:
      break;
  }
  return "";
}

}  // namespace

std::string_view displayName(BedrockModel model) { return record(model).name; }

std::string_view catalogueId(BedrockModel model) { return record(model).id; }

std::string invocationModelId(BedrockModel model, std::string_view region) {
  const ModelRecord& r = record(model);
  std::string id(r.id);
  if (r.profiles == none) return id;
  const RegionProfiles candidates = regionProfiles(region);
  for (Geography g : candidates.geographies) {
    if (g != none && (r.profiles & g)) return std::string(prefix(g)) + id;
  }
  // Reached only when no geography matched: in ca-central-1, Opus v4.6 has no ca bit and becomes
  // "global.anthropic.claude-opus-4-6-v1", while Opus v4, with neither bit, keeps its bare id.
  if (candidates.commercial && (r.profiles & global)) return std::string(prefix(global)) + id;
  return id;
}

}  // namespace velkora::bedrock
