/*
 * Copies text in runs: keptUntil finds how far the bytes may pass unchanged, appendTerminalText
 * appends that run, writes out the item that stopped it and scans on. isTerminalSafe asks the same
 * scan whether it reaches the end. The check and the rewriting therefore follow one rule.
 */
#include "halvex/core/TerminalText.h"

#include "halvex/core/Utf8.h"

namespace halvex {
namespace {

void appendEscapedByte(std::string& out, const char* prefix, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// Call only where utf8SequenceLength is positive, since the byte after 0xC2 is read. U+0085 is C2
// 85 and matches; U+00A0 is C2 A0 and does not.
bool isC1Control(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// Where the bytes from `at` on that go out as they are end.
std::size_t keptUntil(std::string_view text, std::size_t at, LineBreaks lineBreaks) {
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte >= 0x20 && byte < 0x7F) ||
        (lineBreaks == LineBreaks::kept && (byte == '\n' || byte == '\t'))) {
      ++at;
      continue;
    }
    if (byte < 0x80) break;
    const int length = utf8SequenceLength(text, at);
    if (length < 0 || isC1Control(text, at)) break;
    at += static_cast<std::size_t>(length);
  }
  return at;
}

}  // namespace

void appendTerminalText(std::string& out, std::string_view text, LineBreaks lineBreaks) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = keptUntil(text, at, lineBreaks);
    out.append(text, at, end - at);
    at = end;
    if (at == text.size()) return;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      // With LineBreaks::kept, keptUntil has already passed newline and tab, so of these three
      // only the carriage return gets here.
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else {
        appendEscapedByte(out, "\\x", byte);
      }
      ++at;
    } else if (const int length = utf8SequenceLength(text, at); length > 0) {
      // Well-formed, so a C1 control.
      appendEscapedByte(out, "\\u00", static_cast<unsigned char>(text[at + 1]));
      at += 2;
    } else {
      // A maximal ill-formed subpart, byte by byte.
      for (int k = 0; k < -length; ++k) {
        appendEscapedByte(out, "\\x", static_cast<unsigned char>(text[at++]));
      }
    }
  }
}

bool isTerminalSafe(std::string_view text, LineBreaks lineBreaks) {
  return keptUntil(text, 0, lineBreaks) == text.size();
}

}  // namespace halvex
