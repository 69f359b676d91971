/*
 * Supplies start-up settings from two sources: the command line, which selects the environment
 * name, and environment variables, which hold durations. Arguments come from a recorded list if
 * there is one and otherwise from the kernel's copy, and detect() turns such a list into an
 * Environment. Durations share one strict parser; the start-up check lets its exception through,
 * while the later lookup turns it into an absent value.
 */
#include "velkora/http/Environment.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace velkora::http {
namespace {

std::string fullName(const std::string& name) {
  if (name == "prod") return "production";
  if (name == "dev") return "development";
  if (name == "test") return "testing";
  return name;
}

std::mutex recordedMutex;
// Guarded by recordedMutex. Being optional, it tells a recorded empty list from nothing recorded.
std::optional<std::vector<std::string>> recorded;

}  // namespace

std::optional<std::chrono::milliseconds> parseMilliseconds(std::string_view name,
                                                           std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring `end` to reach the end of the text rejects "500ms", where parsing stops after the
  // digits.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxTuningMilliseconds) {
    throw std::invalid_argument(
        std::string(name) + " must be a whole number of milliseconds from 1 to " +
        std::to_string(kMaxTuningMilliseconds) + ", not \"" + std::string(text) + "\"");
  }
  return std::chrono::milliseconds(value);
}

void checkMillisecondsVariables() {
  for (const std::string_view name : kMillisecondsVariables) {
    // Only the exception matters here, so the parsed value is dropped. A variable set to empty
    // text passes.
    if (const char* text = std::getenv(std::string(name).c_str())) parseMilliseconds(name, text);
  }
}

std::optional<std::chrono::milliseconds> millisecondsFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  try {
    return parseMilliseconds(name, text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

Environment Environment::detect(const std::vector<std::string>& arguments) {
  std::optional<std::string> name;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--env" || argument == "-e") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        throw std::invalid_argument("Missing environment name after \"" + argument + "\"");
      // Steps over the name so that it is not examined as an option. When the option is repeated,
      // the last name wins.
      name = arguments[++i];
    } else if (argument.rfind("--env=", 0) == 0 && argument.size() > 6) {
      name = argument.substr(6);
    } else {
      throw std::invalid_argument("Unknown argument \"" + argument +
                                  "\"; the only option is --env NAME");
    }
  }
  return Environment(fullName(name.value_or("development")));
}

void CommandLine::record(std::vector<std::string> arguments) {
  std::lock_guard lock(recordedMutex);
  recorded = std::move(arguments);
}

void CommandLine::record(int argc, const char* const* argv) {
  record(std::vector<std::string>(argv, argv + argc));
}

std::vector<std::string> CommandLine::arguments() {
  {
    // The lock covers only the copy of the list and is released before the file is read.
    std::lock_guard lock(recordedMutex);
    if (recorded) return *recorded;
  }
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    // Arguments are NUL-terminated, so the final terminator leaves start at raw.size() and adds no
    // extra entry, while an empty argument in between is kept. An unreadable file yields an empty
    // list, which detect() treats as development.
    if (end == std::string::npos) end = raw.size();
    arguments.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace velkora::http
