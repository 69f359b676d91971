/*
 * Lists calendar folders, answers time-span queries from their .ics files and writes new events as
 * further files. A query goes through each chosen calendar folder, compares every event file's
 * stat data with a cache entry, parses the file again only on a difference, and then expands the
 * parsed file into occurrences for the span. Each folder pass has its own number, which tells
 * present files from vanished ones. Saving does not touch the cache; the next query finds the new
 * file as it finds any other.
 */
#include "halvex/data/VdirEventStore.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "halvex/core/Uuid.h"
#include "halvex/core/XdgDirectories.h"

namespace halvex::data {
namespace {

namespace fs = std::filesystem;

// Larger files are no single event; they are skipped rather than read whole.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

// Files beside the events hold one short line.
constexpr std::size_t kMaxLineFileSize = 64 * 1024;

// Without a newline the whole content is the line. "Work \r\n" gives "Work"; a line left empty
// gives none, so a blank displayname falls back to the folder's name.
std::optional<std::string> firstLine(Env& env, const fs::path& path) {
  FileRead read = env.readFile(path, kMaxLineFileSize);
  if (!read.ok()) return std::nullopt;
  std::string line = read.contents.substr(0, read.contents.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

// Separates the errors answered with false from those that are thrown when access is requested.
bool isRefusal(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

// The "=" keeps an unset TZ (empty result) apart from one set to nothing ("="), since the two can
// mean different zones.
std::string currentTz() {
  const char* tz = std::getenv("TZ");
  return tz ? std::string("=") + tz : std::string();
}

}  // namespace

VdirEventStore::VdirEventStore(fs::path root, Env& env) : root_(std::move(root)), env_(&env) {
  makeICalendarErrorsNonFatal();
}

fs::path VdirEventStore::defaultRoot() {
  // A variable set to an empty string counts as unset.
  if (const char* dir = std::getenv("HALVEX_CALENDAR_DIR"); dir && *dir) return dir;
  const fs::path data = xdgDataHome();
  return (data.empty() ? fs::temp_directory_path() : data) / "calendars";
}

bool VdirEventStore::requestFullAccessToEvents() {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) {
    if (isRefusal(ec)) return false;
    throw fs::filesystem_error("cannot create the calendar folder", root_, ec);
  }
  if (!fs::is_directory(root_, ec)) {
    throw fs::filesystem_error("the calendar root is not a folder", root_,
                               ec ? ec : std::make_error_code(std::errc::not_a_directory));
  }
  // Search permission (X_OK) is needed as well, since without it the names in the folder could be
  // listed but not opened. errno is taken at once, before another call can change it.
  if (::access(root_.c_str(), R_OK | W_OK | X_OK) != 0) {
    ec = std::error_code(errno, std::generic_category());
    if (isRefusal(ec)) return false;
    throw fs::filesystem_error("cannot check access to the calendar folder", root_, ec);
  }
  return true;
}

std::vector<EventCalendar> VdirEventStore::calendars() const {
  std::vector<EventCalendar> out;
  std::error_code ec;
  // The error_code forms keep this from throwing: a missing root gives an empty list, and an error
  // midway ends the loop with the calendars found so far.
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A separate error code, so that one entry whose type cannot be read is skipped without ending
    // the loop through `ec`.
    std::error_code typeError;
    if (name.empty() || name.front() == '.' || !it->is_directory(typeError)) continue;
    EventCalendar calendar;
    calendar.calendarIdentifier = name;
    calendar.title = firstLine(*env_, it->path() / "displayname").value_or(name);
    calendar.color = firstLine(*env_, it->path() / "color");
    calendar.path = it->path();
    out.push_back(std::move(calendar));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.calendarIdentifier < b.calendarIdentifier;
  });
  return out;
}

std::optional<EventCalendar> VdirEventStore::calendar(std::string_view identifier) const {
  // Looked up among the folders found, so an identifier never names a path.
  for (auto& calendar : calendars()) {
    if (calendar.calendarIdentifier == identifier) return calendar;
  }
  return std::nullopt;
}

EventCalendar VdirEventStore::defaultCalendarForNewEvents() {
  auto all = calendars();
  if (!all.empty()) return all.front();
  const fs::path path = root_ / "default";
  fs::create_directories(path);
  try {
    env_->writeFileAtomically(path / "displayname", "Calendar\n", 0644);
  } catch (const EnvError&) {
    // The calendar works without its name; it is then shown by its folder's.
  }
  return EventCalendar{"default", "Calendar", std::nullopt, path};
}

std::vector<StoredEvent> VdirEventStore::events(Date start, Date end,
                                                const std::vector<EventCalendar>& chosen) {
  // Parsed files may hold times worked out in the old zone, so a changed TZ drops them all before
  // any is used.
  if (const auto tz = currentTz(); tz != cachedTz_) {
    cache_.clear();
    cachedTz_ = tz;
  }
  std::vector<StoredEvent> out;
  out.reserve(lastCount_);
  if (chosen.empty()) {
    for (const auto& calendar : calendars()) collect(calendar, start, end, out);
  } else {
    for (const auto& calendar : chosen) collect(calendar, start, end, out);
  }
  std::sort(out.begin(), out.end(), [](const StoredEvent& a, const StoredEvent& b) {
    if (a.startDate != b.startDate) return a.startDate < b.startDate;
    return a.eventIdentifier < b.eventIdentifier;
  });
  lastCount_ = out.size();
  return out;
}

void VdirEventStore::collect(const EventCalendar& calendar, Date start, Date end,
                             std::vector<StoredEvent>& out) {
  DIR* dir = ::opendir(calendar.path.c_str());
  // A folder that cannot be opened adds no occurrences, and its cache entries stay as they were.
  if (dir == nullptr) return;
  FileCache& cache = cache_[calendar.calendarIdentifier];
  // Counting starts at 1, so a seenInScan of 0 can only mean an entry just made.
  const std::uint64_t scan = ++scan_;
  std::vector<EventOccurrence> occurrences;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Names starting with a dot are out, so a bare ".ics" never gets here and cutting off the
    // four-character ending below always leaves something.
    if (name.empty() || name.front() == '.' || !name.ends_with(".ics")) continue;
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW a link is followed: one to a regular file counts, with its
    // target's size, time and inode.
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;

    auto known = cache.find(name);
    if (known == cache.end()) known = cache.emplace(std::string(name), CachedFile{}).first;
    CachedFile& file = known->second;
    if (file.seenInScan == 0 || file.size != st.st_size || file.inode != st.st_ino ||
        file.mtime.tv_sec != st.st_mtim.tv_sec || file.mtime.tv_nsec != st.st_mtim.tv_nsec) {
      // The new stat data is stored before reading and the old parse dropped, so a failed read
      // neither serves stale events nor is repeated at every query.
      file.mtime = st.st_mtim;
      file.size = st.st_size;
      file.inode = st.st_ino;
      file.parsed = nullptr;
      if (st.st_size <= kMaxFileSize) {
        // A file that cannot be read or parsed stays cached as such until it changes.
        const FileRead read = env_->readFile(calendar.path / entry->d_name, kMaxFileSize);
        if (read.ok())
          file.parsed = ICalendarFile::parse(read.contents, name.substr(0, name.size() - 4));
      }
    }
    // Set for unparsable and oversized files too; otherwise the clean-up after the loop would drop
    // their entries and they would be examined afresh each time.
    file.seenInScan = scan;
    if (file.parsed) {
      occurrences.clear();
      file.parsed->occurrences(start, end, occurrences);
      for (auto& o : occurrences) {
        // Every occurrence of a recurring event gets the same identifier, as it names the file and
        // not the single date.
        std::string identifier;
        identifier.reserve(calendar.calendarIdentifier.size() + 1 + name.size());
        identifier.append(calendar.calendarIdentifier).append("/").append(name);
        out.push_back(StoredEvent{std::move(identifier), std::move(o.uid), std::move(o.summary),
                                  o.start, o.end, o.allDay, calendar.calendarIdentifier});
      }
    }
  }
  ::closedir(dir);
  // Files gone from the folder are forgotten.
  std::erase_if(cache, [scan](const auto& entry) { return entry.second.seenInScan != scan; });
}

StoredEvent VdirEventStore::save(const std::string& title, Date start, Date end, bool allDay,
                                 const EventCalendar& calendar) {
  // An end equal to the start is accepted.
  if (end < start) throw std::invalid_argument("The start date must be before the end date.");
  const std::string uid = Uuid::random().uuidString();
  const std::string text = ICalendarFile::write(uid, title, start, end, allDay);
  const fs::path finalPath = calendar.path / (uid + ".ics");
  // A fresh UUID names no existing file, so the rename replaces none.
  try {
    env_->writeFileAtomically(finalPath, text, 0600);
  } catch (const EnvError& error) {
    // Callers get one error type with the io_error code whatever the cause; the cause itself is
    // only in the message.
    throw std::system_error(std::make_error_code(std::errc::io_error), error.what());
  }

  std::vector<EventOccurrence> occurrences;
  if (auto parsed = ICalendarFile::parse(text, uid)) {
    // The text is parsed as a query would parse the file, with the UID as the name without its
    // ending. The widest span is asked for so that no date falls outside it.
    parsed->occurrences(Date::min(), Date::max(), occurrences);
  }
  if (occurrences.empty()) {
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            "the saved event cannot be read back: " + finalPath.string());
  }
  auto& o = occurrences.front();
  return StoredEvent{calendar.calendarIdentifier + "/" + uid + ".ics",
                     std::move(o.uid),
                     std::move(o.summary),
                     o.start,
                     o.end,
                     o.allDay,
                     calendar.calendarIdentifier};
}

}  // namespace halvex::data
