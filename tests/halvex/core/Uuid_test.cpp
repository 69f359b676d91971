/*
 * Checks that random ids are distinct and carry the version digit, and that the text form can be
 * parsed back. Output is upper case, while parsing also takes lower case and gives an empty result
 * for the malformed samples.
 */
#include "halvex/core/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace halvex {
namespace {

TEST(Uuid, RandomIdsAreVersion4UpperCaseAndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid id = Uuid::random();
    std::string text = id.uuidString();
    ASSERT_EQ(text.size(), 36u);
    // The text is grouped 8-4-4-4-12, so index 14 (8 + 1 + 4 + 1) is the first digit of the third
    // group, which holds the version.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(text.find_first_of("89AB", 19), std::string::npos);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Uuid, ParsesItsOwnTextAndRejectsMalformedText) {
  Uuid id = Uuid::random();
  EXPECT_EQ(Uuid::parse(id.uuidString()), id);
  EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->uuidString(),
            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  for (const char* bad :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvex
