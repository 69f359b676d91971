/*
 * Reads a shell command's output through popen in blocks until end of file; pclose then waits, and
 * the exit status is dropped.
 */
#include "tests/support/CommandOutput.h"

#include <cstdio>

namespace velkora::testing {

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace velkora::testing
