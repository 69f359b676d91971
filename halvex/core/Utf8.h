#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF). Pure function.
bool isValidUtf8(std::string_view text);

// `text` with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD (one
// replacement per maximal ill-formed subpart, as Unicode recommends), so that it can stand
// as a JSON or iCalendar text value that strict readers accept. Well-formed text comes back
// unchanged. Pure function.
std::string toValidUtf8(std::string_view text);

// The length in bytes of the well-formed sequence that starts at `at` (1 for ASCII), or,
// as a negative number, the length of the maximal ill-formed subpart there. `at` must be
// below text.size(). Pure function.
int utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace halvex
