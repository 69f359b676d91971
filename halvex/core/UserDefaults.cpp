/*
 * Keeps settings as one JSON document on disk with a cached copy in memory. Reads go through
 * refreshLocked, which reloads only when the file's stamp differs from the cached one. Changes
 * bypass the cache: under the side-file lock they reread the disk, edit one key, write the whole
 * document and then adopt it as the cache. Each store's mutex guards its cache, while two global
 * mutexes guard the standard store and the problem reporter.
 */
#include "halvex/core/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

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
    // Close-on-exec matters: an flock belongs to the open file description, so a child program
    // inheriting it would keep the lock after this process closes its descriptor.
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

std::string utcStamp(std::chrono::system_clock::time_point when) {
  std::time_t now = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

std::mutex gReporterMutex;
std::function<void(const std::string&)> gReporter;

// Copies the reporter under its mutex but calls the copy after releasing it, so a reporter may
// itself call setProblemReporter without deadlocking. A replaced reporter can still be running for
// a moment.
void report(const std::string& message) {
  std::cerr << "UserDefaults: " << message << '\n';
  std::function<void(const std::string&)> reporter;
  {
    std::lock_guard lock(gReporterMutex);
    reporter = gReporter;
  }
  if (reporter) reporter(message);
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file, Env& env)
    : file_(std::move(file)), env_(env) {}

std::filesystem::path UserDefaults::defaultPath(std::string_view applicationName, Env& env) {
  std::filesystem::path base;
  if (auto xdg = env.variable("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = env.homeDirectory()) {
    base = *home / ".config";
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
  // The next standard() builds a store for the new name; callers still holding the earlier pointer
  // go on using the earlier file.
  gStandard.reset();
}

void UserDefaults::setProblemReporter(std::function<void(const std::string&)> reporter) {
  std::lock_guard lock(gReporterMutex);
  gReporter = std::move(reporter);
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> store) {
  std::lock_guard lock(gStandardMutex);
  // A null store makes the next standard() build the default one again.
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
  // A JSON object need not be a dictionary: a file holding just one "$data" entry passes the
  // object check but reads back as binary data.
  if (auto dict = document.get<PropertyListDictionary>()) return *dict;
  throw DecodingError(DecodingError::Kind::typeMismatch, {},
                      "The settings file must hold a dictionary.");
}

std::string UserDefaults::encode(const PropertyListDictionary& document) {
  return boost::json::serialize(toJson(PropertyListValue(document)));
}

// The caller holds mutex_. The cache is left alone, so refreshLocked and change each decide what
// to do with the result. A missing file gives an empty document with neither stamp nor reason.
UserDefaults::Snapshot UserDefaults::readFileLocked() const {
  Snapshot snapshot;
  FileRead read = env_.readFile(file_, 64 * 1024 * 1024);
  switch (read.state) {
    case FileRead::State::missing:
      return snapshot;
    case FileRead::State::unreadable:
      snapshot.unreadable = read.error;
      return snapshot;
    case FileRead::State::corrupt:
    case FileRead::State::ok:
      break;
  }
  snapshot.stamp = read.stamp;
  try {
    // Content the environment already found corrupt joins the decoding failures here, so both are
    // moved aside and reported the same way.
    if (!read.ok()) throw DecodingError(DecodingError::Kind::dataCorrupted, {}, read.error);
    snapshot.document = decode(read.contents);
  } catch (const DecodingError& error) {
    auto aside = file_;
    aside += ".corrupt-" + utcStamp(env_.now());
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    report(std::string(error.what()) + "; " +
           (ec ? "could not move it aside (" + ec.message() + ")"
               : "moved aside to " + aside.string()) +
           "; starting from empty settings");
    // The stamp read belongs to the content just set aside, not to the empty document now
    // returned.
    snapshot.stamp.reset();
  }
  return snapshot;
}

void UserDefaults::refreshLocked() const {
  auto stamp = env_.fileStamp(file_);
  // The stamp alone is not enough: after an unreadable file the cache is cleared but cacheStamp_
  // stays, so a file readable again with its old stamp is reloaded only because loaded_ is false.
  if (loaded_ && stamp == cacheStamp_) return;
  Snapshot snapshot = readFileLocked();
  if (!snapshot.unreadable.empty()) {
    // Shown as empty, but not remembered: the next read tries again.
    report(snapshot.unreadable + "; its settings are not used until it can be read");
    cache_.clear();
    loaded_ = false;
    return;
  }
  // The stamp read with the content, never a later one: a file replaced in
  // between would otherwise be taken for the content already held.
  cache_ = std::move(snapshot.document);
  cacheStamp_ = snapshot.stamp;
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
  // Takes no lock here: object locks mutex_, which is not recursive.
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
  // Taken after mutex_ and held until the cache is updated. It also excludes another UserDefaults
  // on the same file in this process, since each opens the side file for itself.
  FileLock fileLock(lockPath);
  if (!fileLock.held()) report("cannot lock " + lockPath.string() + ": " + std::strerror(errno));

  // Start from what is on disk now, so keys another process wrote survive.
  Snapshot snapshot = readFileLocked();
  if (!snapshot.unreadable.empty()) {
    throw UserDefaultsError("Could not save the settings: " + snapshot.unreadable +
                            "; the file was left as it is");
  }
  PropertyListDictionary document = std::move(snapshot.document);
  // No value means removal; erasing an absent key is no error, and the document is still written.
  if (value) {
    document.insert_or_assign(std::string(key), *value);
  } else {
    document.erase(std::string(key));
  }
  FileStamp written;
  try {
    written = env_.writeFileAtomically(file_, encode(document), 0600);
  } catch (const EnvError& error) {
    loaded_ = false;  // show what is on disk, not the change that failed
    throw UserDefaultsError(std::string("Could not save the settings: ") + error.what());
  }
  cache_ = std::move(document);
  // This stamp comes from the write itself, so the next read can keep the cache unless the file
  // has changed since.
  cacheStamp_ = written;
  loaded_ = true;
}

}  // namespace halvex
