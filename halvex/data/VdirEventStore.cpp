#include "halvex/data/VdirEventStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "halvex/core/Uuid.h"
#include "halvex/core/XdgDirectories.h"

namespace halvex::data {
namespace {

namespace fs = std::filesystem;

// Larger files are no single event; they are skipped rather than read whole.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

std::optional<std::string> firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

bool isRefusal(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

std::system_error systemError(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

std::string currentTz() {
  const char* tz = std::getenv("TZ");
  return tz ? std::string("=") + tz : std::string();
}

void writeAll(int fd, const std::string& text, const fs::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("cannot write " + path.string());
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

VdirEventStore::VdirEventStore(fs::path root) : root_(std::move(root)) {
  makeICalendarErrorsNonFatal();
}

fs::path VdirEventStore::defaultRoot() {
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
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name.empty() || name.front() == '.' || !it->is_directory(typeError)) continue;
    EventCalendar calendar;
    calendar.calendarIdentifier = name;
    calendar.title = firstLine(it->path() / "displayname").value_or(name);
    calendar.color = firstLine(it->path() / "color");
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
  std::ofstream(path / "displayname") << "Calendar\n";
  return EventCalendar{"default", "Calendar", std::nullopt, path};
}

std::vector<StoredEvent> VdirEventStore::events(Date start, Date end,
                                                const std::vector<EventCalendar>& chosen) {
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
  if (dir == nullptr) return;
  FileCache& cache = cache_[calendar.calendarIdentifier];
  const std::uint64_t scan = ++scan_;
  std::vector<EventOccurrence> occurrences;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.' || !name.ends_with(".ics")) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;

    auto known = cache.find(name);
    if (known == cache.end()) known = cache.emplace(std::string(name), CachedFile{}).first;
    CachedFile& file = known->second;
    if (file.seenInScan == 0 || file.size != st.st_size || file.inode != st.st_ino ||
        file.mtime.tv_sec != st.st_mtim.tv_sec || file.mtime.tv_nsec != st.st_mtim.tv_nsec) {
      file.mtime = st.st_mtim;
      file.size = st.st_size;
      file.inode = st.st_ino;
      file.parsed = nullptr;
      if (st.st_size <= kMaxFileSize) {
        std::ifstream in(calendar.path / entry->d_name, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that does not parse stays cached as such until it changes.
        file.parsed = ICalendarFile::parse(text, name.substr(0, name.size() - 4));
      }
    }
    file.seenInScan = scan;
    if (file.parsed) {
      occurrences.clear();
      file.parsed->occurrences(start, end, occurrences);
      for (auto& o : occurrences) {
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
  if (end < start) throw std::invalid_argument("The start date must be before the end date.");
  const std::string uid = Uuid::random().uuidString();
  const std::string text = ICalendarFile::write(uid, title, start, end, allDay);
  const fs::path finalPath = calendar.path / (uid + ".ics");
  const fs::path temporary = calendar.path / ("." + uid + ".ics.tmp");

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw systemError("cannot create " + temporary.string());
  try {
    writeAll(fd, text, temporary);
    if (::fsync(fd) != 0) throw systemError("cannot write " + temporary.string());
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const auto error = systemError("cannot write " + temporary.string());
    ::unlink(temporary.c_str());
    throw error;
  }
  if (::rename(temporary.c_str(), finalPath.c_str()) != 0) {
    const auto error = systemError("cannot save " + finalPath.string());
    ::unlink(temporary.c_str());
    throw error;
  }
  // The rename itself is made durable too.
  if (const int dirFd = ::open(calendar.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }

  std::vector<EventOccurrence> occurrences;
  if (auto parsed = ICalendarFile::parse(text, uid)) {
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
