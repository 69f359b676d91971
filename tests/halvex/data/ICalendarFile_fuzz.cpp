// Feeds arbitrary bytes to the iCalendar reader, as a calendar folder may hold
// anything. It must answer a file or none, never crash, and a parsed file must
// answer its occurrences of a year.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "halvex/data/ICalendarFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto file = halvex::data::ICalendarFile::parse(text, "fallback")) {
    std::vector<halvex::data::EventOccurrence> out;
    file->occurrences(sys_days{2024y / January / 1}, sys_days{2025y / January / 1}, out);
  }
  return 0;
}
