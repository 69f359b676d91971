/*
 * Puts switches for failures, clocks and variables in front of the real PosixEnv. One mutex guards
 * all this state. The calls that reach the system check their switch and note the call under the
 * lock, then release it before they go on to PosixEnv, so a slow process or disk does not hold up
 * other threads. Clocks, variables and the home directory never reach PosixEnv.
 */
#include "tests/support/FakeEnv.h"

namespace velkora::testing {

// The wall clock starts on a fixed day, so times in tests repeat from run to run. The steady clock
// starts from the real one, as only its differences have meaning.
FakeEnv::FakeEnv()
    : now_(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)),
      steadyNow_(std::chrono::steady_clock::now()) {}

// The path is the key as given: "a/b" and "a/./b" are different entries, so it must be spelled as
// the code under test spells it.
void FakeEnv::failReads(const std::filesystem::path& file, halvex::FileRead::State state) {
  std::lock_guard lock(mutex_);
  if (state == halvex::FileRead::State::ok) {
    failedReads_.erase(file);
  } else {
    failedReads_[file] = state;
  }
}

void FakeEnv::failWrites(bool fail) {
  std::lock_guard lock(mutex_);
  failWrites_ = fail;
}

void FakeEnv::failSpawns(bool fail) {
  std::lock_guard lock(mutex_);
  failSpawns_ = fail;
}

// Sets the wall clock alone; the steady clock keeps its value, as it does when a system's time is
// changed.
void FakeEnv::setNow(std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

void FakeEnv::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  // The system clock may tick more coarsely than nanoseconds; the cast then drops the rest.
  now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  steadyNow_ += by;
}

void FakeEnv::setVariable(const std::string& name, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  // An empty option removes the variable, while an empty string leaves it set to an empty value.
  if (value) {
    variables_[name] = *value;
  } else {
    variables_.erase(name);
  }
}

void FakeEnv::setAccountHome(std::optional<std::filesystem::path> home) {
  std::lock_guard lock(mutex_);
  accountHome_ = std::move(home);
}

int FakeEnv::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::vector<std::string>> FakeEnv::detachedSpawns() const {
  std::lock_guard lock(mutex_);
  return detached_;
}

// An injected failure comes back as a result, not as an exception, and `limit` plays no part in
// it.
halvex::FileRead FakeEnv::readFile(const std::filesystem::path& file, std::size_t limit) {
  {
    std::lock_guard lock(mutex_);
    if (auto failed = failedReads_.find(file); failed != failedReads_.end()) {
      halvex::FileRead result;
      result.state = failed->second;
      result.error = "cannot read " + file.string() + ": injected failure";
      return result;
    }
  }
  return PosixEnv::readFile(file, limit);
}

halvex::FileStamp FakeEnv::writeFileAtomically(const std::filesystem::path& file,
                                               std::string_view contents, unsigned mode) {
  {
    std::lock_guard lock(mutex_);
    if (failWrites_) throw halvex::EnvError("cannot write " + file.string() + ": injected failure");
    // Counted before the disk is touched: an injected failure is not counted, but a write that
    // then fails in PosixEnv is.
    ++writes_;
  }
  return PosixEnv::writeFileAtomically(file, contents, mode);
}

// Shares its switch with spawnDetached, but leaves no entry in detachedSpawns().
halvex::ProcessOutcome FakeEnv::run(const halvex::ProcessSpec& spec,
                                    std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (failSpawns_)
      throw halvex::EnvError("cannot start " + spec.arguments.at(0) + ": injected failure");
  }
  return PosixEnv::run(spec, limit);
}

void FakeEnv::spawnDetached(const std::vector<std::string>& arguments) {
  {
    std::lock_guard lock(mutex_);
    if (failSpawns_)
      throw halvex::EnvError("cannot start " + arguments.at(0) + ": injected failure");
    // Recorded before the start, so the arguments are kept even if the real spawn throws.
    detached_.push_back(arguments);
  }
  PosixEnv::spawnDetached(arguments);
}

std::chrono::system_clock::time_point FakeEnv::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::steady_clock::time_point FakeEnv::steadyNow() {
  std::lock_guard lock(mutex_);
  return steadyNow_;
}

std::optional<std::string> FakeEnv::variable(std::string_view name) {
  std::lock_guard lock(mutex_);
  // The map compares with std::less<>, so a string_view is looked up without making a string of
  // it.
  auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::filesystem::path> FakeEnv::accountHomeDirectory() {
  std::lock_guard lock(mutex_);
  return accountHome_;
}

}  // namespace velkora::testing
