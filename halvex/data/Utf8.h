#pragma once

#include <string>
#include <string_view>

namespace halvex::data {

bool isValidUtf8(std::string_view text);
// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, so that it
// can stand as a JSON or iCalendar text value.
std::string repairUtf8(std::string_view text);

}  // namespace halvex::data
