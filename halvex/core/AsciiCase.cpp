/*
 * Folds and compares text byte by byte through asciiLower, without regard to locale.
 */
#include "halvex/core/AsciiCase.h"

#include <algorithm>

namespace halvex {

std::string asciiLowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  // The size check must come first: std::equal would read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

bool lessIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(asciiLower(x)) < static_cast<unsigned char>(asciiLower(y));
  });
}

}  // namespace halvex
