#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsConfigFile.h"
#include "velkora/bedrock/AwsCredentialSource.h"
#include "velkora/bedrock/AwsSharedConfig.h"

// Any text either parses or fails with AwsConfigParseError; a parsed text also
// goes through profile resolution, which may only fail with DomainError.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto split = text.find('\x01');
  std::string_view config = text.substr(0, split);
  std::string_view credentials = split == std::string_view::npos ? "" : text.substr(split + 1);
  try {
    velkora::bedrock::AwsConfigFile::parse(text);
  } catch (const velkora::bedrock::AwsConfigParseError&) {
  }
  try {
    auto shared = velkora::bedrock::AwsSharedConfig::fromText(config, credentials);
    for (const char* name : {"default", "dev", "role", "sso"}) {
      try {
        velkora::bedrock::resolveCredentialSource(shared, name);
      } catch (const halvex::DomainError&) {
      }
    }
  } catch (const velkora::bedrock::AwsConfigParseError&) {
  }
  return 0;
}
