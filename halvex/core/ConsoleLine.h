#pragma once

#include <string_view>

namespace halvex {

// Prints `text` and a newline to standard output in one write and flushes it,
// so that a line printed while other threads print stays whole and is seen at
// once. A failed write is left in std::cout's state, as with any print.
void printConsoleLine(std::string_view text);

}  // namespace halvex
