/*
 * Keeps no secrets in memory between calls: each operation locks the mutex, loads the whole file
 * into a map, and works on that copy. A change is written back by replacing the whole file.
 * Because load() throws on anything it cannot understand, save() is not reached then and the
 * existing file is left as it is. Failures to read or write reach the caller as SecretStoreError.
 */
#include "halvex/core/FileSecretStore.h"

#include <sys/stat.h>

#include <boost/json.hpp>
#include <map>
#include <utility>

namespace halvex {

struct FileSecretStore::Contents {
  std::map<std::string, std::string> secrets;
};

FileSecretStore::FileSecretStore(std::filesystem::path file, Env& env)
    : file_(std::move(file)), env_(env) {}

FileSecretStore::Contents FileSecretStore::load() const {
  Contents contents;
  // The limit is 1 MiB; a longer file comes back as corrupt and is refused below.
  FileRead read = env_.readFile(file_, 1024 * 1024);
  switch (read.state) {
    // A missing file is the normal state before the first write and counts as no secrets.
    case FileRead::State::missing:
      return contents;
    case FileRead::State::unreadable:
      throw SecretStoreError("Could not read the secrets file: " + read.error);
    case FileRead::State::corrupt:
      throw SecretStoreError("The secrets file " + file_.string() + " is too large to be ours");
    case FileRead::State::ok:
      break;
  }
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link is not S_ISREG and is left alone. For mode
  // 0644, 0644 & 077 is 044, which is not zero, so the mode becomes 0600.
  if (::lstat(file_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
    // Someone loosened the mode; the secrets are the user's alone.
    ::chmod(file_.c_str(), S_IRUSR | S_IWUSR);
  }
  // An empty file is not valid JSON and would fail to parse, so it is treated as holding no
  // secrets.
  if (read.contents.empty()) return contents;

  boost::system::error_code jsonError;
  boost::json::value document = boost::json::parse(read.contents, jsonError);
  if (jsonError || !document.is_object()) {
    throw SecretStoreError("The secrets file " + file_.string() + " is not a JSON object");
  }
  for (const auto& [account, secret] : document.as_object()) {
    if (!secret.is_string()) {
      throw SecretStoreError("The secrets file " + file_.string() +
                             " holds a value that is not text");
    }
    contents.secrets.emplace(std::string(account), std::string(secret.as_string()));
  }
  return contents;
}

void FileSecretStore::save(const Contents& contents) const {
  boost::json::object document;
  for (const auto& [account, secret] : contents.secrets) document[account] = secret;
  try {
    env_.writeFileAtomically(file_, boost::json::serialize(document), 0600);
  } catch (const EnvError& error) {
    throw SecretStoreError(std::string("Could not write the secrets file: ") + error.what());
  }
}

std::optional<std::string> FileSecretStore::read(const std::string& account) {
  std::lock_guard lock(mutex_);
  Contents contents = load();
  auto found = contents.secrets.find(account);
  if (found == contents.secrets.end()) return std::nullopt;
  return std::move(found->second);
}

void FileSecretStore::write(const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // The other accounts must be loaded first, since save() writes only what is in `contents`.
  Contents contents = load();
  contents.secrets[account] = secret;
  save(contents);
}

void FileSecretStore::remove(const std::string& account) {
  std::lock_guard lock(mutex_);
  Contents contents = load();
  // Removing an unknown account is no error and does not touch the file.
  if (contents.secrets.erase(account) == 0) return;
  save(contents);
}

}  // namespace halvex
