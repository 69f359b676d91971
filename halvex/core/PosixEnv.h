#pragma once

#include "halvex/core/Env.h"

namespace halvex {

// The real operating system (Linux, glibc). Env::standard() is one of these;
// fakes derive from it to keep real files and processes while failing on demand.
class PosixEnv : public Env {
 public:
  FileRead readFile(const std::filesystem::path& file, std::size_t limit) override;
  std::optional<FileStamp> fileStamp(const std::filesystem::path& file) override;
  FileStamp writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                unsigned mode) override;
  ProcessOutcome run(const ProcessSpec& spec, std::chrono::milliseconds limit) override;
  void spawnDetached(const std::vector<std::string>& arguments) override;
  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point steadyNow() override;
  std::optional<std::string> variable(std::string_view name) override;
  std::optional<std::filesystem::path> accountHomeDirectory() override;
};

}  // namespace halvex
