/*
 * Tables for the percent-encoding, path and query rules behind a canonical request; the inputs are
 * wire forms that may already be escaped.
 */
#include "velkora/bedrock/CanonicalUri.h"

#include <gtest/gtest.h>

#include <string_view>

namespace velkora::bedrock {
namespace {

TEST(CanonicalUriTest, UriEncodingTable) {
  const struct {
    std::string_view in;
    bool keepSlash;
    std::string_view out;
  } cases[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"a:b/c d+e", false, "a%3Ab%2Fc%20d%2Be"},
      {"a:b/c", true, "a%3Ab/c"},
      {"%3A", false, "%253A"},
      {"\xC3\xA9\x01\xFF", false, "%C3%A9%01%FF"},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uriEncode(c.in, c.keepSlash), c.out) << c.in;
}

// The path is encoded a second time, so a wire "%3A" turns into "%253A" while a bare ':' becomes
// "%3A". Dot segments are resolved first, and ".." stops at the root.
TEST(CanonicalUriTest, CanonicalUriNormalisesThenEncodesAgain) {
  const struct {
    std::string_view wire;
    std::string_view canonical;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/model/a%3A0/converse", "/model/a%253A0/converse"},
      {"/model/a:0/converse", "/model/a%3A0/converse"},
      {"//model///x", "/model/x"},
      {"/a/./b/../c", "/a/c"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"/../..", "/"},
      {"/a b", "/a%20b"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalUri(c.wire), c.canonical) << c.wire;
}

TEST(CanonicalUriTest, CanonicalQuerySortsAndEncodesStrictly) {
  EXPECT_EQ(canonicalQueryString(""), "");
  EXPECT_EQ(canonicalQueryString("role_name=Bedrock%20Access&account_id=1"),
            "account_id=1&role_name=Bedrock%20Access");
  // Equal names are ordered by value, and a name without '=' gains one.
  EXPECT_EQ(canonicalQueryString("b=2&a=z&a=y&flag"), "a=y&a=z&b=2&flag=");
  EXPECT_EQ(canonicalQueryString("k=a:b/c"), "k=a%3Ab%2Fc");
  // Neither "%zz" nor "%4" is an escape, so their '%' counts as plain text and becomes "%25".
  EXPECT_EQ(canonicalQueryString("k=%zz%4"), "k=%25zz%254");
}

}  // namespace
}  // namespace velkora::bedrock
