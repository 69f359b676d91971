/*
 * Checks how wrapped values of different types are turned into text, read back by type and
 * converted to property list values.
 */
#include "halvex/core/AnySendable.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

struct Opaque {
  int x = 0;
};

TEST(AnySendable, TextFormIsTheTextItselfOrTheValuesDescription) {
  EXPECT_EQ(AnySendable("abc").description(), "abc");
  EXPECT_EQ(AnySendable(std::string("abc")).description(), "abc");
  EXPECT_EQ(AnySendable(8080).description(), "8080");
  // A whole double keeps its fraction, which tells it apart from an integer, and 0.1 appears in
  // short form rather than with its rounding digits.
  EXPECT_EQ(AnySendable(8.0).description(), "8.0");
  EXPECT_EQ(AnySendable(0.1).description(), "0.1");
  EXPECT_EQ(AnySendable(true).description(), "true");
  EXPECT_FALSE(AnySendable(Opaque{}).description().empty());
}

TEST(AnySendable, ReadsBackTheWrappedValueByType) {
  AnySendable text("abc");
  ASSERT_NE(text.get<std::string>(), nullptr);
  EXPECT_EQ(text.asString(), "abc");
  EXPECT_EQ(text.asInteger(), std::nullopt);

  EXPECT_EQ(AnySendable(8080).asInteger(), 8080);
  EXPECT_EQ(AnySendable(std::int64_t{-3}).asInteger(), -3);
  // A double reads as an integer when it is whole: 8080.0 gives 8080, while 80.5 gives nothing
  // instead of being cut to 80. Text is not parsed, even if it consists of digits.
  EXPECT_EQ(AnySendable(8080.0).asInteger(), 8080);
  EXPECT_EQ(AnySendable(80.5).asInteger(), std::nullopt);
  EXPECT_EQ(AnySendable("8080").asInteger(), std::nullopt);
  EXPECT_EQ(AnySendable(false).asBool(), false);
}

TEST(AnySendable, OnlyPropertyListValuesHaveAStoredForm) {
  EXPECT_EQ(AnySendable(7).propertyListValue(), PropertyListValue(std::int64_t{7}));
  // A float is stored as a double. 2.5 is exact in both types, so the comparison needs no
  // tolerance.
  EXPECT_EQ(AnySendable(2.5f).propertyListValue(), PropertyListValue(2.5));
  EXPECT_EQ(AnySendable("x").propertyListValue(), PropertyListValue("x"));
  EXPECT_EQ(AnySendable(Opaque{}).propertyListValue(), std::nullopt);
  int local = 0;
  // C++ would convert a pointer to bool implicitly, but it must not be stored as one.
  EXPECT_EQ(AnySendable(&local).propertyListValue(), std::nullopt);
}

}  // namespace
}  // namespace halvex
