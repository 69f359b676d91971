/*
 * Checks the repair of text that is not valid UTF-8 together with the test for it. toValidUtf8()
 * puts U+FFFD in place of each broken part, and isValidUtf8() must agree, being true exactly when
 * the repair changes nothing.
 */
#include "halvex/core/Utf8.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(Utf8, IllFormedSequencesAreReplacedAndWellFormedTextKept) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // A sequence cut short becomes one U+FFFD as a whole, as E2 82 before x does. Bytes that fit no
  // valid sequence are replaced one by one: A0 cannot follow ED, so ED A0 80 gives three.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
       "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"/\xFF\xFE", "/" + fffd + fffd},
      {"\xC3", fffd},                                   // cut short at the end
      {"\xE2\x82x", fffd + "x"},                        // cut short before a plain byte
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80tail", fffd + "tail"},                      // lone continuation byte
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toValidUtf8(c.in), c.out);
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace halvex
