#include "halvex/core/TerminalText.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

std::string shown(std::string_view text, LineBreaks lineBreaks) {
  std::string out = "<";
  appendTerminalText(out, text, lineBreaks);
  return out;
}

// Only the line breaks differ between the two forms; every other control, and every
// byte that is not UTF-8, is written out in both.
TEST(TerminalTextTest, ControlsAreWrittenOutAndLineBreaksAsAsked) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string kept;
  };
  const Case cases[] = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\nb\tc", "a\\nb\\tc", "a\nb\tc"},
      // A carriage return would let the text overwrite its own line.
      {"done\rforged", "done\\rforged", "done\\rforged"},
      {"\x1b]0;title\x07\x1b[1A", "\\x1b]0;title\\x07\\x1b[1A", "\\x1b]0;title\\x07\\x1b[1A"},
      {std::string("\0\x7f", 2), "\\x00\\x7f", "\\x00\\x7f"},
      {"\xC2\x85\xC2\x9B"
       "2J",
       "\\u0085\\u009b2J", "\\u0085\\u009b2J"},
      {"\x9B\xE2\x82", "\\x9b\\xe2\\x82", "\\x9b\\xe2\\x82"},
      {"end \xC2", "end \\xc2", "end \\xc2"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.escaped);
    EXPECT_EQ(shown(each.text, LineBreaks::escaped), "<" + each.escaped);
    EXPECT_EQ(shown(each.text, LineBreaks::kept), "<" + each.kept);
    EXPECT_EQ(isTerminalSafe(each.text, LineBreaks::escaped), each.escaped == each.text);
    EXPECT_EQ(isTerminalSafe(each.text, LineBreaks::kept), each.kept == each.text);
  }
}

}  // namespace
}  // namespace halvex
