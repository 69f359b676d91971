/*
 * Turns the text of an AWS shared file into named sections in one forward pass. parse cuts off a
 * line at a time and classifies it by its first characters and by what earlier lines left behind:
 * the current section and the last key. An indented line is tried as a continuation before it can
 * count as a header or a setting, so the order of the tests matters. The first bad line throws,
 * and no partial result is returned.
 */
#include "velkora/bedrock/AwsConfigFile.h"

#include <cctype>

namespace velkora::bedrock {
namespace {

// Counting '\r' as blank lets files with CRLF line ends parse like those with LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Splits "key = value" at the first '=' or ':'; false when there is neither.
bool splitAssignment(std::string_view line, std::string& key, std::string& value) {
  // The first separator wins, so "host = a:80" gives the key "host" and the value "a:80".
  auto at = line.find_first_of("=:");
  if (at == std::string_view::npos) return false;
  key = lower(trim(line.substr(0, at)));
  value = std::string(trim(line.substr(at + 1)));
  return true;
}

}  // namespace

AwsConfigParseError::AwsConfigParseError(int line, const std::string& reason)
    : std::runtime_error("line " + std::to_string(line) + ": " + reason), line_(line) {}

// The pointer leads into sections_ and is valid no longer than this object.
const AwsConfigSection* AwsConfigFile::section(std::string_view name) const {
  for (const auto& section : sections_) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

AwsConfigFile AwsConfigFile::parse(std::string_view text) {
  AwsConfigFile file;
  AwsConfigSection* current = nullptr;
  std::string currentKey;  // the last key of the current section, for indented lines
  int lineNumber = 0;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the rest of the text; npos + 1 would wrap to 0 and the
    // loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;

    std::string_view content = trim(line);
    if (content.empty()) {
      // A blank line ends the continuation, while a comment line leaves it open.
      currentKey.clear();
      continue;
    }
    if (content.front() == '#' || content.front() == ';') continue;

    if (isBlank(line.front()) && current != nullptr && !currentKey.empty()) {
      auto& value = current->values[currentKey];
      // After "s3 =", an indented "a = 1" is stored as subsections["s3"]["a"]; after "key = x", an
      // indented "y" makes the value "x\ny".
      if (value.empty() || current->subsections.contains(currentKey)) {
        std::string key;
        std::string nested;
        if (!splitAssignment(content, key, nested) || key.empty()) {
          throw AwsConfigParseError(lineNumber, "expected \"key = value\" in a nested section");
        }
        current->subsections[currentKey][key] = nested;
      } else {
        value += '\n';
        value += content;
      }
      continue;
    }

    if (content.front() == '[') {
      if (content.back() != ']')
        throw AwsConfigParseError(lineNumber, "unterminated section header");
      auto name = trim(content.substr(1, content.size() - 2));
      if (name.empty()) throw AwsConfigParseError(lineNumber, "empty section header");
      current = nullptr;
      for (auto& section : file.sections_) {
        if (section.name == name) current = &section;
      }
      if (current == nullptr) {
        file.sections_.push_back(AwsConfigSection{std::string(name), {}, {}});
        // Taken again after push_back, which may move the sections and leave older pointers
        // dangling.
        current = &file.sections_.back();
      }
      currentKey.clear();
      continue;
    }

    std::string key;
    std::string value;
    if (!splitAssignment(content, key, value) || key.empty()) {
      throw AwsConfigParseError(lineNumber, "expected \"key = value\" or a [section] header");
    }
    if (current == nullptr)
      throw AwsConfigParseError(lineNumber, "setting outside of any [section]");
    current->values[key] = value;
    // A repeated key replaces the earlier one entirely, nested settings included.
    current->subsections.erase(key);
    currentKey = key;
  }
  return file;
}

}  // namespace velkora::bedrock
