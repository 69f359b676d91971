#pragma once

#include <string>
#include <string_view>

namespace halvex {

// What a text from outside (a model's answer, a service's message, a prompt) may put
// on a terminal: nothing that steers it. Every C0 control and DEL is shown as `\xHH`,
// the C1 controls U+0080 to U+009F (which some terminals obey like ESC sequences) as
// `\u00HH`, and every byte that is not well-formed UTF-8 as `\xHH` (a stray 0x9B is a
// C1 control to a terminal that reads bytes). Line breaks are either written out
// (`\n`, `\r`, `\t`), for a text that must stay one line, or kept as they are, where
// the text is free to run over several lines; a carriage return is written out in
// both, since it lets a text overwrite the line it is on. Everything else, other
// scripts included, is kept byte for byte. Pure functions.
enum class LineBreaks { escaped, kept };

// Appends `text`, made safe as above, to `out`.
void appendTerminalText(std::string& out, std::string_view text, LineBreaks lineBreaks);

// Whether appendTerminalText would write `text` as it is.
bool isTerminalSafe(std::string_view text, LineBreaks lineBreaks);

}  // namespace halvex
