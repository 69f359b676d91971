#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/core/Env.h"
#include "halvex/core/PropertyListValue.h"

namespace halvex {

// A change that could not be saved. what() says why and that the file on disk
// was left as it was.
class UserDefaultsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A persistent dictionary of property-list values, one JSON document per
// application: $XDG_CONFIG_HOME/<app>/defaults.json (~/.config when unset).
//
// Every change is written through at once: the file is re-read under an
// exclusive lock (flock on "<file>.lock"), the one key is changed, and the whole
// document is written to a temporary file, synced and renamed over the old one,
// so two processes never lose each other's keys and a crash never leaves half a
// file. Files are created with mode 0600 (the folder 0700).
//
// A missing file holds no settings (defaults apply). A file that is not a valid
// document is renamed aside to "<file>.corrupt-<UTC timestamp>", reported on
// standard error, and treated as empty; it is never silently overwritten. A file
// that exists but cannot be read (permissions, I/O error) reads as empty, but
// is never replaced: every change then throws UserDefaultsError and the file
// stays as it was, since its content (other modules' settings) is unknown, not
// absent. A change that cannot be written throws UserDefaultsError as well, and
// the store keeps showing what is on disk. Reads never throw.
//
// All file and environment access goes through `env`, which must outlive the
// store. Thread safety: all operations may be called from any thread. Changes
// written by another process are seen on the next read.
class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file, Env& env = Env::standard());

  // The store of the running application. The host program names the application
  // before first use (setApplicationName("velkora")); "halvex" otherwise.
  static std::shared_ptr<UserDefaults> standard();
  static void setApplicationName(std::string name);
  // Also hands every problem reported on standard error (a corrupt file moved aside,
  // an unreadable one) to `reporter`, for a program whose user does not see standard
  // error. Called from whichever thread met the problem, with the store's lock held:
  // it must not use a UserDefaults. An empty function stops the handing on.
  static void setProblemReporter(std::function<void(const std::string&)> reporter);
  // Replaces the standard store (tests point it at a temporary folder).
  static void setStandard(std::shared_ptr<UserDefaults> store);
  // $XDG_CONFIG_HOME/<app>/defaults.json, or ~/.config/<app>/defaults.json.
  // A relative or empty $XDG_CONFIG_HOME is ignored; with no home folder either,
  // the system's temporary folder is used.
  static std::filesystem::path defaultPath(std::string_view applicationName,
                                           Env& env = Env::standard());

  std::optional<PropertyListValue> object(std::string_view key) const;
  // The value under `key` when it is a dictionary; none otherwise.
  std::optional<PropertyListDictionary> dictionary(std::string_view key) const;
  // Both write through at once; both throw UserDefaultsError when the file could
  // not be read or written (see above).
  void set(std::string_view key, PropertyListValue value);
  void removeObject(std::string_view key);

  const std::filesystem::path& path() const { return file_; }

  // Reads a document's text; throws halvex::DecodingError when it is not a JSON
  // object of property-list values.
  static PropertyListDictionary decode(std::string_view text);
  static std::string encode(const PropertyListDictionary& document);

 private:
  // What is on disk now: its document (empty when missing, corrupt or
  // unreadable), the stamp that belongs to that content, and whether the file
  // exists but could not be read.
  struct Snapshot {
    PropertyListDictionary document;
    std::optional<FileStamp> stamp;
    std::string unreadable;  // why, when it could not be read
  };

  void refreshLocked() const;
  Snapshot readFileLocked() const;
  void change(std::string_view key, const std::optional<PropertyListValue>& value);

  std::filesystem::path file_;
  Env& env_;
  mutable std::mutex mutex_;
  mutable PropertyListDictionary cache_;
  mutable std::optional<FileStamp> cacheStamp_;
  mutable bool loaded_ = false;
};

}  // namespace halvex
