#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/core/PropertyListValue.h"

namespace halvex {

// A persistent dictionary of property-list values, one JSON document per
// application: $XDG_CONFIG_HOME/<app>/defaults.json (~/.config when unset).
//
// Every change is written through at once: the file is re-read under an
// exclusive lock (flock on "<file>.lock"), the one key is changed, and the whole
// document is written to a temporary file, synced and renamed over the old one,
// so two processes never lose each other's keys and a crash never leaves half a
// file. Files are created with mode 0600 (the folder 0700).
//
// A file that is not a valid document is renamed aside to
// "<file>.corrupt-<UTC timestamp>", reported on standard error, and treated as
// empty; it is never silently overwritten. Failures to write are reported on
// standard error and leave the earlier file in place; nothing here throws.
//
// Thread safety: all operations may be called from any thread. Changes written by
// another process are seen on the next read.
class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);

  // The store of the running application. The host program names the application
  // before first use (setApplicationName("velkora")); "halvex" otherwise.
  static std::shared_ptr<UserDefaults> standard();
  static void setApplicationName(std::string name);
  // Replaces the standard store (tests point it at a temporary folder).
  static void setStandard(std::shared_ptr<UserDefaults> store);
  // $XDG_CONFIG_HOME/<app>/defaults.json, or ~/.config/<app>/defaults.json.
  static std::filesystem::path defaultPath(std::string_view applicationName);

  std::optional<PropertyListValue> object(std::string_view key) const;
  // The value under `key` when it is a dictionary; none otherwise.
  std::optional<PropertyListDictionary> dictionary(std::string_view key) const;
  void set(std::string_view key, PropertyListValue value);
  void removeObject(std::string_view key);

  const std::filesystem::path& path() const { return file_; }

  // Reads a document's text; throws halvex::DecodingError when it is not a JSON
  // object of property-list values.
  static PropertyListDictionary decode(std::string_view text);
  static std::string encode(const PropertyListDictionary& document);

 private:
  struct FileStamp {
    std::filesystem::file_time_type mtime{};
    std::uintmax_t size = 0;
    std::uintmax_t inode = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

  void refreshLocked() const;
  PropertyListDictionary readFileLocked() const;
  void change(std::string_view key, const std::optional<PropertyListValue>& value);
  std::optional<FileStamp> stampLocked() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable PropertyListDictionary cache_;
  mutable std::optional<FileStamp> cacheStamp_;
  mutable bool loaded_ = false;
};

}  // namespace halvex
