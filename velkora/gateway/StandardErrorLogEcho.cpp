#include "velkora/gateway/StandardErrorLogEcho.h"

#include <chrono>
#include <ctime>

namespace velkora {

StandardErrorLogEcho::StandardErrorLogEcho(std::shared_ptr<AppendableLogManager> store,
                                           std::FILE* output)
    : store_(std::move(store)), output_(output) {
  subscription_ = store_->subscribe([this](const LogChange& change) { onChange(change); });
}

std::string StandardErrorLogEcho::formatLine(const LogEntry& entry) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(entry.timestamp.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  std::string line = stamp;
  line += ' ';
  line += rawValue(entry.level);
  line += ' ';
  line += entry.source;
  line += ": ";
  // One entry, one line: line breaks inside a message are shown escaped.
  for (char c : entry.message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

void StandardErrorLogEcho::write(const LogEntry& entry) {
  std::string line = formatLine(entry);
  std::fwrite(line.data(), 1, line.size(), output_);
  std::fflush(output_);
}

void StandardErrorLogEcho::onChange(const LogChange& change) {
  switch (change.kind) {
    case LogChange::Kind::added: {
      auto entry = store_->entry(change.id);
      if (!entry) return;
      std::lock_guard lock(mutex_);
      if (entry->message.empty()) {
        pending_.insert(change.id);
      } else {
        write(*entry);
      }
      return;
    }
    case LogChange::Kind::finished: {
      std::lock_guard lock(mutex_);
      if (pending_.erase(change.id) == 0) return;
      if (auto entry = store_->entry(change.id)) write(*entry);
      return;
    }
    default:
      return;
  }
}

void StandardErrorLogEcho::flushPending() {
  std::lock_guard lock(mutex_);
  for (const auto& id : pending_) {
    if (auto entry = store_->entry(id)) write(*entry);
  }
  pending_.clear();
}

}  // namespace velkora
