/*
 * Copies the text first so that the newline can join it in one buffer.
 */
#include "halvex/core/ConsoleLine.h"

#include <iostream>
#include <string>

namespace halvex {

void printConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

}  // namespace halvex
