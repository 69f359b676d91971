/*
 * Checks and repairs UTF-8 around one decoder, which gives a positive length for a sound sequence
 * and a negative one for a bad run. It never gives zero, so the loops that step by it always move
 * on. Repair copies the sound prefix in one go, then goes on piece by piece from the first fault.
 */
#include "halvex/core/Utf8.h"

namespace halvex {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

int utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  // A byte that does not fit at k is left to be read as a lead: E2 82 41 gives -2, and 41 then
  // stands as ASCII.
  for (int k = 1; k < length; ++k) {
    if (i + k >= text.size()) return -k;
    const unsigned char next = byte(i + k);
    if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return -k;
  }
  return length;
}

namespace {

// The length of the well-formed prefix of `text`.
std::size_t validPrefix(std::string_view text) {
  std::size_t i = 0;
  for (int length; i < text.size() && (length = utf8SequenceLength(text, i)) > 0;)
    i += static_cast<std::size_t>(length);
  return i;
}

}  // namespace

bool isValidUtf8(std::string_view text) { return validPrefix(text) == text.size(); }

std::string toValidUtf8(std::string_view text) {
  std::size_t i = validPrefix(text);
  if (i == text.size()) return std::string(text);
  // From the first fault on, the text is rebuilt.
  std::string result;
  // A lone bad byte becomes three, so 8 spare bytes take four of them before the string grows.
  result.reserve(text.size() + 8);
  result.append(text.substr(0, i));
  while (i < text.size()) {
    const int length = utf8SequenceLength(text, i);
    if (length > 0) {
      result.append(text.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      result.append(kReplacement);
      i += static_cast<std::size_t>(-length);
    }
  }
  return result;
}

}  // namespace halvex
