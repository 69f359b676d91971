#include "halvex/calc/MyNumberFormatter.h"

#include <gtest/gtest.h>

#include "tests/support/ScopedLocale.h"

namespace halvex {
namespace {

struct Row {
  const char* typed;
  const char* shown;
};

TEST(MyNumberFormatterTest, EnglishTable) {
  testing::ScopedLocale locale("en_US");
  const Row rows[] = {
      {"12", "12"},
      {"12345", "12,345"},
      {"1234567", "1,234,567"},
      {"1234.", "1,234."},
      {"12345.678", "12,345.678"},
      {"1234.50", "1,234.50"},
      {"0.10", "0.10"},
      {"0.0", "0.0"},
      {"1.2.3", "1.2.3"},
      {".5", "Error"},
      // zero-valued or unreadable text comes back as typed
      {"", ""},
      {"0", "0"},
      {"00", "00"},
      {"abc", "abc"},
      {"Error", "Error"},
      {" 12", " 12"},
      {"1,234", "1,234"},
      // a trailing point normalises the number in front of it
      {".", "0."},
      {"0.", "0."},
      {"007.", "7."},
      {"-1234.", "-1,234."},
      // without a point the number is rounded to a whole one, halves away from zero
      {"1e3", "1,000"},
      {"2.5e0", "2.5e0"},
      {"25e-1", "3"},
      {"-25e-1", "-3"},
      {"15e-1", "2"},
      {"-1234567", "-1,234,567"},
      // what follows the point is kept exactly as typed
      {"1234.000000001", "1,234.000000001"},
      {"-12345.6", "-12,345.6"},
      // a fraction typed without integer digits keeps its sign
      {"-.5", "-0.5"},
      {"-0.5", "-0.5"},
      {"+.5", "0.5"},
      {"-.", "-0."},
      {"1..", "0."},
      {"1.5.", "0."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MyNumberFormatter::format(row.typed), row.shown) << '"' << row.typed << '"';
  }
}

TEST(MyNumberFormatterTest, GermanShowsItsOwnSeparatorsAndReadsEitherPoint) {
  testing::ScopedLocale locale("de_DE");
  const Row rows[] = {
      {"12345", "12.345"},
      {"1234567", "1.234.567"},
      {"25e-1", "3"},
      // the typed point, "." from the keypad or "," from the locale, shows as ","
      {"1234.5", "1.234,5"},
      {"1234,5", "1.234,5"},
      {"1234.", "1.234,"},
      {"1234,", "1.234,"},
      {"0,5", "0,5"},
      {"1234,50", "1.234,50"},
      {"-,5", "-0,5"},
      {"-,", "-0,"},
      {"0,0", "0,0"},
      {".", "0,"},
      // grouped text is not re-read here: the field removes grouping first
      {"1.234,5", "1.234,5"},
      {"1,2,3", "1,2,3"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MyNumberFormatter::format(row.typed), row.shown) << '"' << row.typed << '"';
  }
}

TEST(MyNumberFormatterTest, OtherGroupingConventions) {
  {
    testing::ScopedLocale locale("en_IN");
    EXPECT_EQ(MyNumberFormatter::format("1234567"), "12,34,567");
  }
  {
    testing::ScopedLocale locale("fr_FR");
    EXPECT_EQ(MyNumberFormatter::format("1234567"), "1\u202F234\u202F567");
  }
}

}  // namespace
}  // namespace halvex
