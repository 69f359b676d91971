/*
 * Starts a child process, captures its two output streams and lets a test wait for lines or for
 * the exit. Two reader threads append to the captured strings under mutex_ and signal changed_;
 * the await methods sleep on that condition and look again after each change. The exit status is
 * collected by reap() alone, on the caller's thread, and kept in status_. The destructor resumes
 * reading and ends the child before it joins the readers, as they finish only when the pipes do.
 */
#include "tests/support/GatewayProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velkora::testing {
namespace {

constexpr auto kSafetyLimit = std::chrono::seconds(60);

// Text after the last newline is left out, so a line that has only partly arrived is not matched:
// "one\ntw" gives just "one".
std::vector<std::string> wholeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

GatewayProcess::GatewayProcess(std::string executable, std::vector<std::string> arguments,
                               std::map<std::string, std::string> environment) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes as 1 and 2
  // do not carry the flag and stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argumentTexts{executable};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argumentTexts, so that vector must be complete first
  // and outlive the spawn call. The environment below follows the same rule.
  for (auto& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentTexts;
  for (const auto& [name, value] : environment) environmentTexts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  // The path is used as given, without a PATH search. The call returns the error number itself
  // instead of setting errno, hence strerror(spawned) below.
  const int spawned =
      ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent then closes its write ends whether or not the spawn worked. If it kept them, the
  // readers would never see the end of the streams.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + executable + ": " + std::strerror(spawned));
  }

  auto capture = [this](int fd, std::string& into, bool& closed) {
    char buffer[4096];
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reading_; });
      }
      // Read without the lock, so a silent child does not block the accessors or setReading().
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      // Zero means that no write end is left open; a read error ends the capture in the same way.
      // Waiters are woken so that they notice the closed stream.
      if (n <= 0) {
        closed = true;
        changed_.notify_all();
        break;
      }
      into.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
  };
  stdoutReader_ = std::thread(capture, out[0], std::ref(stdout_), std::ref(stdoutClosed_));
  stderrReader_ = std::thread(capture, err[0], std::ref(stderr_), std::ref(stderrClosed_));
}

GatewayProcess::~GatewayProcess() {
  // A paused reader waits for reading_ and would never reach the end of its pipe, so the joins
  // below would hang.
  setReading(true);
  // Collects a child that has already ended, so that SIGKILL goes only to one not yet reaped.
  reap(false);
  if (!status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stderrReader_.joinable()) stderrReader_.join();
}

void GatewayProcess::reap(bool block) {
  // Once reaped, the pid may belong to another process, so it is not waited for again.
  if (status_) return;
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return;
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

bool GatewayProcess::running() {
  reap(false);
  return !status_;
}

void GatewayProcess::signal(int number) {
  // running() reaps first, so an ended child gets no signal and its pid is not used again.
  if (running()) ::kill(pid_, number);
}

int GatewayProcess::wait() {
  const auto giveUp = std::chrono::steady_clock::now() + kSafetyLimit;
  while (running()) {
    if (std::chrono::steady_clock::now() > giveUp)
      throw std::runtime_error("the gateway did not end within the safety limit");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Everything it wrote is read once both pipes are closed.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kSafetyLimit, [&] { return stdoutClosed_ && stderrClosed_; });
  return *status_;
}

void GatewayProcess::setReading(bool reading) {
  std::lock_guard lock(mutex_);
  reading_ = reading;
  changed_.notify_all();
}

void GatewayProcess::awaitLines(const std::string& text, const bool& closed, std::string_view name,
                                std::string_view wanted, std::size_t count) {
  // One deadline for the whole wait; output that keeps arriving does not extend it.
  const auto giveUp = std::chrono::steady_clock::now() + kSafetyLimit;
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t found = 0;
    // Counts lines, not occurrences: a line that holds the text twice adds one. The whole capture
    // is scanned each time, so lines written before the call count too.
    for (const auto& line : wholeLines(text)) found += line.find(wanted) != std::string::npos;
    if (found >= count) return;
    // Checked after the count, so lines that arrived just before the end still satisfy the wait.
    if (closed)
      throw std::runtime_error("the gateway ended before writing \"" + std::string(wanted) +
                               "\"; " + std::string(name) + ":\n" + text);
    if (changed_.wait_until(lock, giveUp) == std::cv_status::timeout)
      throw std::runtime_error("no \"" + std::string(wanted) + "\" within the safety limit; " +
                               std::string(name) + ":\n" + text);
  }
}

void GatewayProcess::awaitStderrLines(std::string_view text, std::size_t count) {
  awaitLines(stderr_, stderrClosed_, "standard error", text, count);
}

std::string GatewayProcess::awaitStderrLine(std::string_view text) {
  awaitStderrLines(text, 1);
  // Captured text only grows, so the line that ended the wait is still in this fresh copy.
  for (const auto& line : stderrLines())
    if (line.find(text) != std::string::npos) return line;
  return {};
}

std::string GatewayProcess::awaitStdoutLine(std::string_view text) {
  awaitLines(stdout_, stdoutClosed_, "standard output", text, 1);
  for (const auto& line : wholeLines(standardOutput()))
    if (line.find(text) != std::string::npos) return line;
  return {};
}

unsigned short GatewayProcess::awaitPort() {
  constexpr std::string_view marker = "WebServer started: 127.0.0.1:";
  const std::string line = awaitStderrLine(marker);
  return static_cast<unsigned short>(std::stoi(line.substr(line.find(marker) + marker.size())));
}

std::string GatewayProcess::standardOutput() const {
  std::lock_guard lock(mutex_);
  return stdout_;
}

std::string GatewayProcess::standardError() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::vector<std::string> GatewayProcess::stderrLines() const {
  std::lock_guard lock(mutex_);
  return wholeLines(stderr_);
}

std::map<std::string, std::string> inheritedEnvironment(std::string_view prefix) {
  std::map<std::string, std::string> found;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    // Split at the first equals sign, so the value may hold more of them: "ASAN_OPTIONS=a=1" gives
    // the value "a=1".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || text.substr(0, prefix.size()) != prefix) continue;
    found.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return found;
}

}  // namespace velkora::testing
