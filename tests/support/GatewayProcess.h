#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkora::testing {

// Runs one program (the built velkora-gateway) as a child process with exactly the
// environment given, standard input from /dev/null, and its standard output and standard
// error captured in full. Waits give up after a safety limit (60 s) with
// std::runtime_error, so a fault fails the test instead of hanging it.
//
// The destructor kills a child that is still running and reaps it. Not copyable; use from
// one thread (the capture runs on threads of its own).
class GatewayProcess {
 public:
  GatewayProcess(std::string executable, std::vector<std::string> arguments,
                 std::map<std::string, std::string> environment);
  ~GatewayProcess();
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  // The first whole line of standard error containing `text`, once there is one; throws
  // when the process ends or the safety limit passes first.
  std::string awaitStderrLine(std::string_view text);
  // Waits until `count` whole lines of standard error contain `text`.
  void awaitStderrLines(std::string_view text, std::size_t count);
  // The first whole line of standard output containing `text`, as awaitStderrLine().
  std::string awaitStdoutLine(std::string_view text);
  // The port of the "WebServer started: 127.0.0.1:<port>" line.
  unsigned short awaitPort();

  // Stops reading the child's standard output and standard error, or starts again: in
  // between, the child writes into pipes nobody reads, as into a paused terminal. (One
  // read already under way may still take up to 4 KiB of each.)
  void setReading(bool reading);

  pid_t pid() const { return pid_; }
  void signal(int number);
  // Waits for the process to end and returns its exit status (128 + the signal when a
  // signal ended it).
  int wait();
  bool running();

  std::string standardOutput() const;
  std::string standardError() const;
  std::vector<std::string> stderrLines() const;

 private:
  void reap(bool block);
  // Waits until `count` whole lines of `text` (a captured stream, `closed` once it has
  // ended) contain `wanted`; `name` says which stream in the error.
  void awaitLines(const std::string& text, const bool& closed, std::string_view name,
                  std::string_view wanted, std::size_t count);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  bool stdoutClosed_ = false;
  bool stderrClosed_ = false;
  bool reading_ = true;
  std::thread stdoutReader_;
  std::thread stderrReader_;
};

// The environment variables of this process whose names start with `prefix`
// (e.g. "ASAN_"), for handing sanitizer settings on to a child.
std::map<std::string, std::string> inheritedEnvironment(std::string_view prefix);

}  // namespace velkora::testing
