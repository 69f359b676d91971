// Generated content: the text a model reads, and the readings records use.

#include "halvex/lm/GeneratedContent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvex/lm/Generable.h"
#include "halvex/lm/GenerationError.h"

namespace halvex {
namespace {

using lm::GeneratedContent;
using lm::GenerationError;
using ::testing::ElementsAre;

// Doubles holding whole numbers are written without a fraction, 1000 and not 1000.0. 1e21 takes an
// exponent, and 1628.894626777442 keeps all the digits needed to read back the same double. Quotes
// and line feeds in text are escaped.
TEST(GeneratedContentTest, NumbersReadAsPeopleWriteThem) {
  const auto content =
      GeneratedContent::properties({{"whole", GeneratedContent::number(1000)},
                                    {"fraction", GeneratedContent::number(0.05)},
                                    {"value", GeneratedContent::number(1628.894626777442)},
                                    {"large", GeneratedContent::number(1e21)},
                                    {"count", GeneratedContent::integer(-3)},
                                    {"text", GeneratedContent::text("a \"quoted\"\nline")}});
  EXPECT_EQ(content.jsonString(),
            R"({"whole":1000,"fraction":0.05,"value":1628.894626777442,"large":1e+21,"count":-3,)"
            R"("text":"a \"quoted\"\nline"})");
  // What is written reads back as the same value.
  EXPECT_EQ(GeneratedContent::fromJson(content.jsonString()).requiredProperty("value").asNumber(),
            1628.894626777442);
}

TEST(GeneratedContentTest, PropertiesKeepTheirOrderAndReadingsCheckTheKind) {
  // "b" is given twice on purpose: it keeps the place of its first appearance, while the last
  // value wins. The names therefore read b, a, and "b" yields "last".
  const auto content = GeneratedContent::properties({{"b", GeneratedContent::text("first")},
                                                     {"a", GeneratedContent::boolean(true)},
                                                     {"b", GeneratedContent::text("last")}});
  EXPECT_THAT(content.propertyNames(), ElementsAre("b", "a"));
  EXPECT_EQ(lm::requiredValue<std::string>(content, "b"), "last");
  // A missing property reads as absent, but one of the wrong kind throws even through
  // optionalValue(), so a model's mistake is not taken for an omission.
  EXPECT_EQ(lm::optionalValue<double>(content, "missing"), std::nullopt);
  EXPECT_THROW(lm::optionalValue<double>(content, "a"), GenerationError);
  EXPECT_THROW(lm::requiredValue<std::string>(GeneratedContent::text("not an object"), "b"),
               GenerationError);
  // An explicit null counts as absent, just like a missing property.
  EXPECT_EQ(lm::optionalValue<double>(GeneratedContent::fromJson(R"({"x":null})"), "x"),
            std::nullopt);

  // An empty `value` means that asInteger() must throw for this JSON.
  struct IntegerRow {
    std::string json;
    std::optional<std::int64_t> value;
  };
  // A fraction of zero is accepted, so 7.0 reads as 7, while 7.5 is refused and not rounded. The
  // largest 64-bit value must read exactly and the next one up must throw. Both round to the same
  // double, 2^63, so a reading that went through double could not tell these two rows apart. A
  // number inside quotes is text and is refused.
  for (const IntegerRow& row : std::vector<IntegerRow>{{"7", 7},
                                                       {"7.0", 7},
                                                       {"7.5", std::nullopt},
                                                       {"9223372036854775807", INT64_MAX},
                                                       {"9223372036854775808", std::nullopt},
                                                       {"1e19", std::nullopt},
                                                       {"\"7\"", std::nullopt}}) {
    // Parsing happens outside the EXPECT_THROW, so every row must be valid JSON and only the
    // integer reading may fail.
    const auto value = GeneratedContent::fromJson(row.json);
    if (row.value) {
      EXPECT_EQ(value.asInteger(), *row.value) << row.json;
    } else {
      EXPECT_THROW(value.asInteger(), GenerationError) << row.json;
    }
  }
  EXPECT_THROW(GeneratedContent::fromJson("{not json"), GenerationError);
}

}  // namespace
}  // namespace halvex
