/*
 * Exercises a queue of items that render themselves as text: how it joins them into one line, how
 * it tells queues apart, and how it shows its creation time. Locale and time zone are process-wide
 * inputs to that text, so tests that depend on them pin them with scoped objects before comparing
 * strings.
 */
#include "halvex/calc/MyQueue.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <chrono>
#include <regex>

#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

// The least an element needs here: a description() giving its printed text.
struct Text {
  std::string text;
  std::string description() const { return text; }
};

// Pins ICU's default time zone for the test's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* id) : previous_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
  }
  ~ScopedTimeZone() { icu::TimeZone::adoptDefault(previous_); }

 private:
  // Owned here until the destructor hands it back, since adoptDefault takes ownership of what it
  // is given.
  icu::TimeZone* previous_;
};

TEST(MyQueueTest, PrintDropsBracketsAndCommas) {
  testing::ScopedLocale locale("en_US");
  MyQueue<Text> queue;
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_EQ(queue.print(), "");
  for (const char* text : {"5", "+", "3", "=", "8"}) queue.elements.push_back({text});
  EXPECT_FALSE(queue.isEmpty());
  EXPECT_EQ(queue.print(), "5 + 3 = 8");

  MyQueue<Text> grouped;
  // The comma inside an element goes as well as any separator: "1,234" prints as 1234 in English.
  grouped.elements = {{"1,234"}, {"+"}};
  EXPECT_EQ(grouped.print(), "1234 +");
  grouped.elements = {{"[1]"}, {"2,3,4"}};
  EXPECT_EQ(grouped.print(), "1 234");
}

TEST(MyQueueTest, PrintKeepsADecimalComma) {
  testing::ScopedLocale locale("de_DE");
  MyQueue<Text> queue;
  // In German the comma is the decimal sign, so only the brackets of "[0,5]" are dropped.
  queue.elements = {{"1.234,5"}, {"+"}, {"[0,5]"}};
  EXPECT_EQ(queue.print(), "1.234,5 + 0,5");
}

TEST(MyQueueTest, EachQueueIsNewAndDatedNow) {
  const auto before = std::chrono::system_clock::now();
  MyQueue<Text> a;
  MyQueue<Text> b;
  const auto after = std::chrono::system_clock::now();
  EXPECT_NE(a.id, b.id);
  EXPECT_GE(a.createTime(), before);
  EXPECT_LE(a.createTime(), after);
  // A copy shares identity and date but not contents: pushing to it leaves the source empty.
  MyQueue<Text> copy = a;
  copy.elements.push_back({"1"});
  EXPECT_TRUE(a.isEmpty());
  EXPECT_EQ(copy.id, a.id);
  EXPECT_EQ(copy.createDate(), a.createDate());
}

TEST(MyQueueTest, CreationDateUsesLongDateAndShortTimeOfTheLocale) {
  ScopedTimeZone zone("UTC");
  // 2026-12-16 18:45:30 UTC
  const std::chrono::system_clock::time_point when{std::chrono::seconds(1797446730)};
  {
    testing::ScopedLocale locale("en_US");
    // ICU puts a narrow no-break space before the day period.
    EXPECT_EQ(queueDateText(when), "December 16, 2026 at 6:45\u202FPM");
  }
  {
    testing::ScopedLocale locale("de_DE");
    EXPECT_EQ(queueDateText(when), "16. Dezember 2026 um 18:45");
  }
  testing::ScopedLocale locale("en_US");
  MyQueue<Text> queue;
  EXPECT_TRUE(std::regex_match(
      queue.createDate(),
      std::regex("[A-Z][a-z]+ [0-9]{1,2}, [0-9]{4} at [0-9]{1,2}:[0-9]{2}\xE2\x80\xAF[AP]M")))
      << queue.createDate();
}

}  // namespace
}  // namespace halvex
