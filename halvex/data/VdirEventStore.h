#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halvex/core/Env.h"
#include "halvex/data/ICalendarFile.h"
#include "halvex/data/MyEventRecords.h"

namespace halvex::data {

// A calendar of the store: one folder under the root.
struct EventCalendar {
  std::string calendarIdentifier;    // the folder's name
  std::string title;                 // its "displayname" file, else the folder's name
  std::optional<std::string> color;  // its "color" file
  std::filesystem::path path;
};

// An event occurrence as the store delivers it.
struct StoredEvent {
  std::string eventIdentifier;         // "<calendar>/<file name>"
  std::string calendarItemIdentifier;  // the event's UID
  std::string title;
  Date startDate;
  Date endDate;
  bool isAllDay = false;
  std::string calendarIdentifier;
};

// The user's calendars as a vdir tree, the layout that desktop calendar tools
// and CalDAV synchronisers share: under the root, each calendar is a folder of
// ".ics" files (one event per file) with optional "displayname" and "color"
// files. Hidden entries and other files are ignored. The root is
// $HALVEX_CALENDAR_DIR, else $XDG_DATA_HOME/calendars (~/.local/share/calendars).
//
// Parsed files are kept between queries and read again only when their size,
// time or inode changes (or TZ does, since all-day dates are local). A file
// that cannot be read or parsed is skipped. Files are read and new events
// written through `env` (Env::writeFileAtomically: readers never see half a
// file).
//
// Not thread-safe: one caller at a time (MyEventKit serialises). `env` must
// outlive the store.
class VdirEventStore {
 public:
  explicit VdirEventStore(std::filesystem::path root = defaultRoot(), Env& env = Env::standard());
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& root() const { return root_; }

  // True when the root is (or could be made) a folder we may read and write;
  // false when the system refuses that. Other failures (the root is a file, an
  // I/O error) throw std::filesystem::filesystem_error.
  bool requestFullAccessToEvents();

  // Every calendar, ordered by identifier; none when the root does not exist.
  std::vector<EventCalendar> calendars() const;
  std::optional<EventCalendar> calendar(std::string_view identifier) const;
  // The first calendar by identifier. With no calendar at all, a calendar
  // "default" (display name "Calendar") is made for it. Throws
  // std::filesystem::filesystem_error when that fails.
  EventCalendar defaultCalendarForNewEvents();

  // The occurrences overlapping [start, end) in `calendars` (every calendar
  // when empty), ordered by start, then identifier.
  std::vector<StoredEvent> events(Date start, Date end,
                                  const std::vector<EventCalendar>& calendars);

  // Writes a new event with a fresh UID into `calendar` and answers it as a
  // query would. An end before the start throws std::invalid_argument; a file
  // that cannot be written throws std::system_error, and nothing is left
  // behind then.
  StoredEvent save(const std::string& title, Date start, Date end, bool allDay,
                   const EventCalendar& calendar);

 private:
  struct CachedFile {
    timespec mtime{};
    off_t size = 0;
    ino_t inode = 0;
    std::shared_ptr<const ICalendarFile> parsed;  // null: not parsable
    std::uint64_t seenInScan = 0;
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using FileCache = std::unordered_map<std::string, CachedFile, NameHash, std::equal_to<>>;

  void collect(const EventCalendar& calendar, Date start, Date end, std::vector<StoredEvent>& out);

  std::filesystem::path root_;
  Env* env_;
  std::map<std::string, FileCache> cache_;  // by calendar identifier
  std::string cachedTz_;
  std::uint64_t scan_ = 0;
  std::size_t lastCount_ = 0;  // room reserved for the next answer
};

}  // namespace halvex::data
