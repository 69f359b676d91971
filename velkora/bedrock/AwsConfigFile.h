#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::bedrock {

// A failure to parse a shared config or credentials file; line() is 1-based.
class AwsConfigParseError : public std::runtime_error {
 public:
  AwsConfigParseError(int line, const std::string& reason);
  int line() const noexcept { return line_; }

 private:
  int line_;
};

struct AwsConfigSection {
  std::string name;                           // the header's text, trimmed
  std::map<std::string, std::string> values;  // keys lower-cased
  // Indented "key = value" lines under a key whose own value is empty
  // (e.g. "bedrock_runtime =" then "  endpoint_url = ...").
  std::map<std::string, std::map<std::string, std::string>> subsections;
};

// The INI dialect of the AWS shared config and credentials files: "[name]"
// headers, "key = value" (or "key: value") lines, "#" and ";" comment lines,
// indented lines continuing a value or forming a sub-section. Inline comments are
// part of the value. A header seen twice adds to the same section; a key seen
// twice keeps the last value. Pure value type; parse() is thread-safe.
class AwsConfigFile {
 public:
  // Throws AwsConfigParseError for a line that is none of the above, a key
  // outside any section or an unterminated or empty header. Never crashes on any input.
  static AwsConfigFile parse(std::string_view text);

  const std::vector<AwsConfigSection>& sections() const noexcept { return sections_; }
  // The section with this exact header text, or null.
  const AwsConfigSection* section(std::string_view name) const;

 private:
  std::vector<AwsConfigSection> sections_;
};

}  // namespace velkora::bedrock
