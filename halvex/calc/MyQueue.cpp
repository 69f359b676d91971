#include "halvex/calc/MyQueue.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

#include "halvex/calc/LocaleNumberFormat.h"

namespace halvex {

std::string queueDateText(std::chrono::system_clock::time_point time) {
  // A date formatter is expensive to build and a new queue is made after
  // every result; each thread keeps one per locale and time zone.
  struct Cached {
    icu::Locale locale;
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::DateFormat> format;
  };
  thread_local Cached cached;
  const icu::Locale& locale = icu::Locale::getDefault();
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (!cached.format || !(cached.locale == locale) || !cached.zone || !zone ||
      *cached.zone != *zone) {
    cached.format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong,
                                                                icu::DateFormat::kShort, locale));
    cached.locale = locale;
    cached.zone = std::move(zone);
  }
  if (!cached.format) return "";
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  icu::UnicodeString text;
  cached.format->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string queuePrintText(const std::vector<std::string>& texts) {
  // Commas go because they group digits ("1,234" prints as 1234); where the
  // comma is the decimal mark, removing it would turn 0,5 into 05.
  const bool keepCommas = LocaleNumberFormat::decimalSeparator() == ",";
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    for (char c : texts[i]) {
      if (c == '[' || c == ']' || (c == ',' && !keepCommas)) continue;
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace halvex
