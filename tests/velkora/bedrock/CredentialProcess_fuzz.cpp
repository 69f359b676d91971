#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsTime.h"
#include "velkora/bedrock/CredentialProcess.h"

// Output of a credential process is read or refused with DomainError; the same
// bytes as a command line are split or refused with invalid_argument.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    velkora::bedrock::parseCredentialProcessOutput(text);
  } catch (const halvex::DomainError&) {
  }
  try {
    velkora::bedrock::splitCommandLine(text);
  } catch (const std::invalid_argument&) {
  }
  velkora::bedrock::parseIso8601(text);
  return 0;
}
