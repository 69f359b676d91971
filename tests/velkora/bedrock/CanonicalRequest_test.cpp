/*
 * Pins how header names and values are folded, trimmed, joined and sorted in the canonical text
 * that gets signed.
 */
#include "velkora/bedrock/CanonicalRequest.h"

#include <gtest/gtest.h>

namespace velkora::bedrock {
namespace {

TEST(CanonicalRequestTest, RepeatedHeaderValuesAreJoinedInOrder) {
  // Two spellings meet in one lower-case name: "b" and " a " give "b,a".
  const auto canonical = canonicalRequest(
      "GET", "/", "", {{"X-Amz-Meta", "b"}, {"host", "h"}, {"x-amz-meta", " a "}}, "hash");
  EXPECT_EQ(canonical.text, "GET\n/\n\nhost:h\nx-amz-meta:b,a\n\nhost;x-amz-meta\nhash");
  // Names sort by their bytes, high ones after ASCII.
  const auto highByte =
      canonicalRequest("GET", "/", "", {{"X-Amz-\xC3", "1"}, {"x-amz-a", "2"}}, "hash");
  EXPECT_EQ(highByte.signedHeaders, "x-amz-a;x-amz-\xC3");
}

}  // namespace
}  // namespace velkora::bedrock
