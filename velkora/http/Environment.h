#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::http {

// The application's environment (development, production, testing or a custom name),
// read from the process arguments. Value type.
class Environment {
 public:
  static Environment development() { return Environment("development"); }
  static Environment production() { return Environment("production"); }
  static Environment testing() { return Environment("testing"); }
  explicit Environment(std::string name) : name_(std::move(name)) {}

  // Reads `--env NAME`, `--env=NAME` or `-e NAME` from `arguments` (the first one is the
  // program's name and is skipped); none given means development. "prod", "dev" and "test"
  // stand for the full names. Throws std::invalid_argument, naming the argument, for any
  // other argument or a missing name.
  static Environment detect(const std::vector<std::string>& arguments);

  const std::string& name() const { return name_; }
  friend bool operator==(const Environment&, const Environment&) = default;

 private:
  std::string name_;
};

// The process's command-line arguments, program name first. A program that has its own
// arguments records what the framework should see with record(); otherwise the arguments
// the process was started with are read (on Linux from /proc/self/cmdline).
// Thread-safe.
class CommandLine {
 public:
  static void record(std::vector<std::string> arguments);
  static void record(int argc, const char* const* argv);
  static std::vector<std::string> arguments();
};

// The tuning variables that hold a duration in milliseconds (see velkora-gateway --help).
inline constexpr std::array<std::string_view, 3> kMillisecondsVariables = {
    "VELKORA_BEDROCK_TIMEOUT_MS", "VELKORA_WRITE_TIMEOUT_MS", "VELKORA_SHUTDOWN_GRACE_MS"};
// The longest such duration: a day. Far beyond any useful timeout, and far from the
// clock arithmetic's limits, so that a deadline computed from it never overflows.
inline constexpr long long kMaxTuningMilliseconds = 86'400'000;

// The value of the variable `name`: a whole number from 1 to kMaxTuningMilliseconds, or
// none when `text` is empty. Throws std::invalid_argument with a message for the user,
// naming the variable, on anything else.
std::optional<std::chrono::milliseconds> parseMilliseconds(std::string_view name,
                                                           std::string_view text);

// Checks every variable of kMillisecondsVariables that is set; throws as
// parseMilliseconds() does for the first one that is not valid. A program calls it at
// start, where a mistyped value can still be refused.
void checkMillisecondsVariables();

// A duration from the environment variable `name` (for tuning and tests, e.g.
// VELKORA_WRITE_TIMEOUT_MS=500); none when it is unset, empty or not valid (see
// parseMilliseconds: the program has refused an invalid value at start). Thread-safe as
// long as nobody changes the environment.
std::optional<std::chrono::milliseconds> millisecondsFromEnvironment(const char* name);

}  // namespace velkora::http
