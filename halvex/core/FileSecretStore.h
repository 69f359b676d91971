#pragma once

#include <filesystem>
#include <mutex>

#include "halvex/core/Env.h"
#include "halvex/core/SecretStore.h"

namespace halvex {

// Secrets in one JSON file ({"<account>": "<secret>", ...}) readable only by the
// user: the file is created 0600 and its folder 0700, and an existing file whose
// mode lets others read it is tightened before use. Used only where no Secret
// Service exists.
//
// Writes go to a temporary file in the same folder, synced and renamed over the
// old one, so a failed write leaves the earlier secrets in place. Files go
// through `env`, which must outlive the store. Thread-safe within the process.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file, halvex::Env& env = Env::standard());

  const std::filesystem::path& path() const { return file_; }

  // A file that is not a JSON object of texts is a read failure (SecretStoreError),
  // never silently replaced.
  std::optional<std::string> read(const std::string& account) override;
  void write(const std::string& account, const std::string& secret) override;
  void remove(const std::string& account) override;

 private:
  struct Contents;
  Contents load() const;
  void save(const Contents& contents) const;

  std::filesystem::path file_;
  Env& env_;
  std::mutex mutex_;
};

}  // namespace halvex
