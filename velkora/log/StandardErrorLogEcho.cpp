#include "velkora/log/StandardErrorLogEcho.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "halvex/core/TerminalText.h"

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
  // One entry, one line: its line breaks are written out too.
  halvex::appendTerminalText(out, entry.message, halvex::LineBreaks::escaped);
  out += '\n';
}

// A line buffer of each logging thread keeps up to this much capacity between
// lines; one grown past it (by an answer of megabytes) is given back at once,
// or every event-loop thread would keep the longest answer it ever logged.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

void releaseIfLarge(std::string& line) {
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}

}  // namespace

StandardErrorLogEcho::StandardErrorLogEcho(std::shared_ptr<AppendableLogManager> store,
                                           std::FILE* output,
                                           std::chrono::milliseconds gatherWindow,
                                           std::FILE* noticeOutput)
    : store_(std::move(store)),
      writer_(
          [output](std::string_view lines) {
            errno = 0;
            const bool whole = std::fwrite(lines.data(), 1, lines.size(), output) == lines.size();
            if (std::fflush(output) == 0 && whole) return;
            const int error = errno;
            // The stream's error state is cleared so that the next batch is tried
            // again: a disk that was full may have room by then.
            std::clearerr(output);
            throw std::system_error(error != 0 ? error : EIO, std::generic_category());
          },
          gatherWindow,
          [noticeOutput](std::string_view reason) {
            const std::string line = "The log cannot be written to standard error (" +
                                     std::string(reason) + "); its lines are dropped.\n";
            std::fwrite(line.data(), 1, line.size(), noticeOutput);
            std::fflush(noticeOutput);
          },
          [](std::size_t dropped) {
            return std::to_string(dropped) + (dropped == 1 ? " log line was" : " log lines were") +
                   " dropped because standard error was not read fast enough.\n";
          }) {
  subscription_ = store_->subscribe([this](const LogChange& change) { onChange(change); });
}

StandardErrorLogEcho::~StandardErrorLogEcho() {
  subscription_.reset();
  flushPending();
}

std::string StandardErrorLogEcho::formatLine(const LogEntry& entry) {
  std::string line;
  appendLine(line, entry);
  return line;
}

void StandardErrorLogEcho::onChange(const LogChange& change) {
  // The line is made before it is handed on; the buffer keeps its capacity.
  thread_local std::string line;
  const auto echo = [this](const LogEntry& entry) {
    line.clear();
    appendLine(line, entry);
    writer_.write(line);
    releaseIfLarge(line);
  };
  switch (change.kind) {
    case LogChange::Kind::added: {
      auto entry = store_->entry(change.id);
      if (!entry) return;
      if (entry->message.empty()) {
        std::lock_guard lock(mutex_);
        pending_.insert(change.id);
        return;
      }
      echo(*entry);
      return;
    }
    case LogChange::Kind::finished: {
      {
        std::lock_guard lock(mutex_);
        if (pending_.erase(change.id) == 0) return;
      }
      auto entry = store_->entry(change.id);
      if (!entry) return;
      echo(*entry);
      return;
    }
    default:
      return;
  }
}

void StandardErrorLogEcho::flushPending() {
  {
    std::lock_guard lock(mutex_);
    std::string line;
    // One piece a line, as every other line is: a loss is counted in lines.
    for (const auto& id : pending_) {
      auto entry = store_->entry(id);
      if (!entry) continue;
      line.clear();
      appendLine(line, *entry);
      writer_.write(line);
    }
    pending_.clear();
  }
  writer_.flush();
}

}  // namespace velkora
