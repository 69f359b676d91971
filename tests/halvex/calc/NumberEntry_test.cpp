/*
 * Runs tables of typed text through NumberEntry::read, which either refuses an edit or yields the
 * text to show, its value and whether the number is still unfinished. A shared helper checks the
 * rows, and the locale must be set before it runs because it decides which character is the
 * decimal sign and which one groups digits.
 */
#include "halvex/calc/NumberEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

struct Row {
  std::string typed;
  std::optional<std::string> shown;  // none: the edit is refused
  // Rows that leave out the last two fields expect value 0 and a finished number; for refused rows
  // neither is compared.
  double value = 0;
  bool partial = false;
};

// Taking the array by reference lets N be deduced, so a table can grow without a count to update.
template <std::size_t N>
void expectRows(const Row (&rows)[N]) {
  for (const Row& row : rows) {
    const auto entry = NumberEntry::read(row.typed);
    // A mismatch ends the helper here, which keeps the dereferences below from touching an empty
    // optional.
    ASSERT_EQ(entry.has_value(), row.shown.has_value()) << row.typed;
    if (!entry) continue;
    EXPECT_EQ(entry->text, *row.shown) << row.typed;
    EXPECT_EQ(entry->value, row.value) << row.typed;
    EXPECT_EQ(entry->partial, row.partial) << row.typed;
  }
}

TEST(NumberEntryTest, EnglishEntries) {
  testing::ScopedLocale locale("en_US");
  const Row rows[] = {
      {"", "", 0, true},
      {"-", "-", 0, true},
      {".", "0.", 0, true},
      {"-.", "-0.", 0, true},
      {".5", "0.5", 0.5},
      {"-50", "-50", -50},
      {"1,234", "1,234", 1234},
      {"12345.50", "12,345.50", 12345.5},
      {"0.0", "0.0", 0},
      // 15 significant digits are held exactly; leading zeros do not count
      {"123456789012345", "123,456,789,012,345", 123456789012345},
      {"0.000123456789012345", "0.000123456789012345", 0.000123456789012345},
      {"1234567890123.45", "1,234,567,890,123.45", 1234567890123.45},
      {"1234567890123456", std::nullopt},
      {"1234567890123.456", std::nullopt},
      // anything that is not a number being typed
      {"12abc", std::nullopt},
      {"12a", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {"1e40", std::nullopt},
      {"inf", std::nullopt},
      {" 5", std::nullopt},
  };
  expectRows(rows);
}

TEST(NumberEntryTest, GermanReadsTheCommaAsThePoint) {
  testing::ScopedLocale locale("de_DE");
  // "1.5" becomes 15 because the point is dropped as grouping, while "1,2,3" has two decimal signs
  // and is refused.
  const Row rows[] = {
      {",", "0,", 0, true},
      {"-,5", "-0,5", -0.5},
      {"1234,5", "1.234,5", 1234.5},
      // the point groups digits in German
      {"1.5", "15", 15},
      {"1,2,3", std::nullopt},
  };
  expectRows(rows);
}

}  // namespace
}  // namespace halvex
