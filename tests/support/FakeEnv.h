#pragma once

#include <map>
#include <mutex>
#include <set>

#include "halvex/core/PosixEnv.h"

namespace velkora::testing {

// An Env for tests: real files (keep them in a temporary folder) and real
// processes, with failures on demand, a clock that moves only when told, and
// an environment of its own (empty until set: nothing leaks in from the test
// runner's variables). Thread-safe.
class FakeEnv : public halvex::PosixEnv {
 public:
  FakeEnv();

  // Reads of `file` answer `state` (unreadable or corrupt) with an injected
  // error text, whatever is on disk; State::ok reads the disk again.
  void failReads(const std::filesystem::path& file, halvex::FileRead::State state);
  // Every atomic write throws EnvError until called again with false.
  void failWrites(bool fail = true);
  // Every spawn (run or detached) throws EnvError until called again with false.
  void failSpawns(bool fail = true);

  void setNow(std::chrono::system_clock::time_point now);
  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds by);
  void setVariable(const std::string& name, std::optional<std::string> value);
  void setAccountHome(std::optional<std::filesystem::path> home);

  int writeCount() const;
  std::vector<std::vector<std::string>> detachedSpawns() const;

  halvex::FileRead readFile(const std::filesystem::path& file, std::size_t limit) override;
  halvex::FileStamp writeFileAtomically(const std::filesystem::path& file,
                                        std::string_view contents, unsigned mode) override;
  halvex::ProcessOutcome run(const halvex::ProcessSpec& spec,
                             std::chrono::milliseconds limit) override;
  void spawnDetached(const std::vector<std::string>& arguments) override;
  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point steadyNow() override;
  std::optional<std::string> variable(std::string_view name) override;
  std::optional<std::filesystem::path> accountHomeDirectory() override;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, halvex::FileRead::State> failedReads_;
  bool failWrites_ = false;
  bool failSpawns_ = false;
  std::chrono::system_clock::time_point now_;
  std::chrono::steady_clock::time_point steadyNow_;
  std::map<std::string, std::string, std::less<>> variables_;
  std::optional<std::filesystem::path> accountHome_;
  int writes_ = 0;
  std::vector<std::vector<std::string>> detached_;
};

}  // namespace velkora::testing
