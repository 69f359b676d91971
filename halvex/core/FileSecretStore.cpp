#include "halvex/core/FileSecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace halvex {

struct FileSecretStore::Contents {
  std::map<std::string, std::string> secrets;
};

namespace {

std::string errnoText() { return std::strerror(errno); }

// Closes a descriptor on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

FileSecretStore::Contents FileSecretStore::load() const {
  Contents contents;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return contents;

  Descriptor in{::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) {
    throw SecretStoreError("Could not read the secrets file " + file_.string() + ": " +
                           errnoText());
  }
  struct stat info {};
  if (::fstat(in.fd, &info) == 0 && (info.st_mode & 077) != 0) {
    // Someone loosened the mode; the secrets are the user's alone.
    ::fchmod(in.fd, S_IRUSR | S_IWUSR);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SecretStoreError("Could not read the secrets file " + file_.string() + ": " +
                             errnoText());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 1024 * 1024) {
      throw SecretStoreError("The secrets file " + file_.string() + " is too large to be ours");
    }
  }
  if (text.empty()) return contents;

  boost::system::error_code jsonError;
  boost::json::value document = boost::json::parse(text, jsonError);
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
  const std::string text = boost::json::serialize(document);

  const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      throw SecretStoreError("Could not create the folder " + folder.string() + ": " +
                             ec.message());
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }

  std::string temporary = (folder / (file_.filename().string() + ".XXXXXX")).string();
  Descriptor out{::mkstemp(temporary.data())};
  if (out.fd < 0) {
    throw SecretStoreError("Could not write the secrets file " + file_.string() + ": " +
                           errnoText());
  }
  auto fail = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    throw SecretStoreError("Could not write the secrets file " + file_.string() + ": " + why);
  };
  // mkstemp already creates 0600; said again so that no umask or platform
  // difference can widen it.
  if (::fchmod(out.fd, S_IRUSR | S_IWUSR) != 0) fail(errnoText());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(out.fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errnoText());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(out.fd) != 0) fail(errnoText());
  if (::close(out.fd) != 0) {
    out.fd = -1;
    fail(errnoText());
  }
  out.fd = -1;
  if (::rename(temporary.c_str(), file_.c_str()) != 0) fail(errnoText());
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
  Contents contents = load();
  contents.secrets[account] = secret;
  save(contents);
}

void FileSecretStore::remove(const std::string& account) {
  std::lock_guard lock(mutex_);
  Contents contents = load();
  if (contents.secrets.erase(account) == 0) return;
  save(contents);
}

}  // namespace halvex
