#include "velkora/gateway/StandardErrorLogEcho.h"

#include <chrono>

namespace velkora {

namespace {

void appendDigits(std::string& out, long long value, int width) {
  char digits[24];
  int length = 0;
  const bool negative = value < 0;
  unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
  do {
    digits[length++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) out += '-';
  for (int pad = length; pad < width; ++pad) out += '0';
  while (length > 0) out += digits[--length];
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ", without gmtime_r, which takes the C library's
// time-zone lock on every call, and without printf's format parsing.
void appendTimestamp(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  appendDigits(out, static_cast<int>(date.year()), 4);
  out += '-';
  appendDigits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendDigits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  appendDigits(out, clock.hours().count(), 2);
  out += ':';
  appendDigits(out, clock.minutes().count(), 2);
  out += ':';
  appendDigits(out, clock.seconds().count(), 2);
  out += '.';
  appendDigits(out, clock.subseconds().count(), 3);
  out += 'Z';
}

void appendLine(std::string& out, const LogEntry& entry) {
  appendTimestamp(out, entry.timestamp);
  out += ' ';
  out += rawValue(entry.level);
  out += ' ';
  out += entry.source;
  out += ": ";
  // One entry, one line: line breaks inside a message are shown escaped.
  for (char c : entry.message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += '\n';
}

}  // namespace

StandardErrorLogEcho::StandardErrorLogEcho(std::shared_ptr<AppendableLogManager> store,
                                           std::FILE* output,
                                           std::chrono::milliseconds gatherWindow)
    : store_(std::move(store)), output_(output), gatherWindow_(gatherWindow) {
  writer_ = std::thread([this] { writerLoop(); });
  subscription_ = store_->subscribe([this](const LogChange& change) { onChange(change); });
}

StandardErrorLogEcho::~StandardErrorLogEcho() {
  subscription_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  flushPending();
}

std::string StandardErrorLogEcho::formatLine(const LogEntry& entry) {
  std::string line;
  appendLine(line, entry);
  return line;
}

void StandardErrorLogEcho::onChange(const LogChange& change) {
  // The line is made before the lock is taken; the buffer keeps its capacity.
  thread_local std::string line;
  switch (change.kind) {
    case LogChange::Kind::added: {
      auto entry = store_->entry(change.id);
      if (!entry) return;
      if (entry->message.empty()) {
        std::lock_guard lock(mutex_);
        pending_.insert(change.id);
        return;
      }
      line.clear();
      appendLine(line, *entry);
      enqueue(line);
      return;
    }
    case LogChange::Kind::finished: {
      {
        std::lock_guard lock(mutex_);
        if (pending_.erase(change.id) == 0) return;
      }
      auto entry = store_->entry(change.id);
      if (!entry) return;
      line.clear();
      appendLine(line, *entry);
      enqueue(line);
      return;
    }
    default:
      return;
  }
}

void StandardErrorLogEcho::enqueue(const std::string& lines) {
  bool wakeWriter = false;
  bool tooMuch = false;
  {
    std::lock_guard lock(mutex_);
    wakeWriter = queued_.empty() && writerAsleep_;
    queued_ += lines;
    tooMuch = queued_.size() > maxQueuedBytes;
  }
  if (wakeWriter) wake_.notify_one();
  if (tooMuch) drain();
}

void StandardErrorLogEcho::drain() {
  std::lock_guard writing(writeMutex_);
  {
    std::lock_guard lock(mutex_);
    batch_.swap(queued_);
  }
  if (batch_.empty()) return;
  std::fwrite(batch_.data(), 1, batch_.size(), output_);
  std::fflush(output_);
  batch_.clear();
}

void StandardErrorLogEcho::writerLoop() {
  std::unique_lock lock(mutex_);
  // Whether the last window brought lines. While lines keep coming the writer
  // wakes by its own timer, window after window, and no logger has to wake it;
  // one quiet window later it sleeps until a logger does.
  bool busy = false;
  while (!stopping_) {
    if (!busy) {
      writerAsleep_ = true;
      wake_.wait(lock, [this] { return !queued_.empty() || stopping_; });
      writerAsleep_ = false;
      if (stopping_) break;
    }
    // The rest of a burst joins this write; a stop cuts the wait short.
    if (gatherWindow_.count() > 0) {
      wake_.wait_for(lock, gatherWindow_, [this] { return stopping_; });
    }
    busy = !queued_.empty();
    lock.unlock();
    drain();
    lock.lock();
  }
}

void StandardErrorLogEcho::flushPending() {
  std::string lines;
  {
    std::lock_guard lock(mutex_);
    for (const auto& id : pending_) {
      if (auto entry = store_->entry(id)) appendLine(lines, *entry);
    }
    pending_.clear();
    queued_ += lines;
  }
  drain();
}

void StandardErrorLogEcho::flush() { drain(); }

}  // namespace velkora
