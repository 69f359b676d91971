#include "halvex/core/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "halvex/core/DecodingError.h"
#include "halvex/core/PropertyListJson.h"

namespace halvex {
namespace {

std::mutex gStandardMutex;
std::string gApplicationName = "halvex";
std::shared_ptr<UserDefaults> gStandard;

// Holds an exclusive flock on a side file for as long as it lives; the data file
// itself is replaced by rename, so it cannot carry the lock.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

void report(const std::string& message) { std::cerr << "UserDefaults: " << message << '\n'; }

bool writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path UserDefaults::defaultPath(std::string_view applicationName) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / std::string(applicationName) / "defaults.json";
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(gStandardMutex);
  if (!gStandard) gStandard = std::make_shared<UserDefaults>(defaultPath(gApplicationName));
  return gStandard;
}

void UserDefaults::setApplicationName(std::string name) {
  std::lock_guard lock(gStandardMutex);
  gApplicationName = std::move(name);
  gStandard.reset();
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> store) {
  std::lock_guard lock(gStandardMutex);
  gStandard = std::move(store);
}

PropertyListDictionary UserDefaults::decode(std::string_view text) {
  std::error_code ec;
  boost::json::value json = parseJsonExactly(text, ec, 64);
  if (ec) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The settings file is not valid JSON: " + ec.message());
  }
  if (!json.is_object()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {},
                        "The settings file must hold a JSON object.");
  }
  PropertyListValue document = fromJson(json);
  if (auto dict = document.get<PropertyListDictionary>()) return *dict;
  throw DecodingError(DecodingError::Kind::typeMismatch, {},
                      "The settings file must hold a dictionary.");
}

std::string UserDefaults::encode(const PropertyListDictionary& document) {
  return boost::json::serialize(toJson(PropertyListValue(document)));
}

std::optional<UserDefaults::FileStamp> UserDefaults::stampLocked() const {
  struct stat st{};
  if (::stat(file_.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(file_, ec);
  return FileStamp{mtime, static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::uintmax_t>(st.st_ino)};
}

PropertyListDictionary UserDefaults::readFileLocked() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    if (std::filesystem::exists(file_)) report("cannot read " + file_.string());
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return decode(text.str());
  } catch (const DecodingError& error) {
    auto aside = file_;
    aside += ".corrupt-" + utcStamp();
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    report(std::string(error.what()) + "; " +
           (ec ? "could not move it aside (" + ec.message() + ")"
               : "moved aside to " + aside.string()) +
           "; starting from empty settings");
    return {};
  }
}

void UserDefaults::refreshLocked() const {
  auto stamp = stampLocked();
  if (loaded_ && stamp == cacheStamp_) return;
  cache_ = stamp ? readFileLocked() : PropertyListDictionary{};
  cacheStamp_ = stampLocked();
  loaded_ = true;
}

std::optional<PropertyListValue> UserDefaults::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  refreshLocked();
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

std::optional<PropertyListDictionary> UserDefaults::dictionary(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (auto dict = value->get<PropertyListDictionary>()) return *dict;
  return std::nullopt;
}

void UserDefaults::set(std::string_view key, PropertyListValue value) { change(key, value); }

void UserDefaults::removeObject(std::string_view key) { change(key, std::nullopt); }

void UserDefaults::change(std::string_view key, const std::optional<PropertyListValue>& value) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  ::chmod(file_.parent_path().c_str(), 0700);

  auto lockPath = file_;
  lockPath += ".lock";
  FileLock fileLock(lockPath);
  if (!fileLock.held()) report("cannot lock " + lockPath.string() + ": " + std::strerror(errno));

  // Start from what is on disk now, so keys another process wrote survive.
  PropertyListDictionary document = stampLocked() ? readFileLocked() : PropertyListDictionary{};
  if (value) {
    document.insert_or_assign(std::string(key), *value);
  } else {
    document.erase(std::string(key));
  }

  auto temp = file_;
  temp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && writeAll(fd, encode(document)) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written || ::rename(temp.c_str(), file_.c_str()) != 0) {
    report("cannot write " + file_.string() + ": " + std::strerror(errno) +
           "; the earlier settings are kept");
    ::unlink(temp.c_str());
    cache_ = std::move(document);  // this process still sees its change
    cacheStamp_ = stampLocked();
    loaded_ = true;
    return;
  }
  if (int dir = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  cache_ = std::move(document);
  cacheStamp_ = stampLocked();
  loaded_ = true;
}

}  // namespace halvex
