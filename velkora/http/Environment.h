#pragma once

#include <chrono>
#include <optional>
#include <string>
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

// A duration in whole milliseconds from the environment variable `name` (for tuning and
// tests, e.g. VELKORA_WRITE_TIMEOUT_MS=500); none when it is unset, empty or not a
// positive number. Thread-safe as long as nobody changes the environment.
std::optional<std::chrono::milliseconds> millisecondsFromEnvironment(const char* name);

}  // namespace velkora::http
