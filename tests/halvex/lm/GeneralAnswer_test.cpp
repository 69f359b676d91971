// The general-purpose answer records for hosts.

#include "halvex/lm/GeneralAnswer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvex/lm/CodeSnippet.h"
#include "tests/halvex/lm/SchemaRows.h"

namespace halvex {
namespace {

using lm::GeneratedContent;
using ::testing::ElementsAre;

// schemaRows() flattens a schema into one text row per property: name, description, required or
// optional, and kind. Comparing the whole list also fixes the number and order of the properties.
TEST(GeneralAnswerTest, SchemasAndTheCodeGuide) {
  EXPECT_THAT(testing::schemaRows(GeneralAnswer::generationSchema()),
              ElementsAre("description | The result of the content | required | text"));
  const auto& properties = CodeSnippet::generationSchema().properties();
  // Guards the indexing of both properties below.
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0].name, "code");
  EXPECT_TRUE(properties[0].isOptional);
  EXPECT_EQ(properties[0].description.size(), 24u);
  EXPECT_EQ(properties[0].description, "Provide C++ source code.");
  EXPECT_EQ(testing::schemaRows(CodeSnippet::generationSchema())[1],
            "URL | The URL of the note when it is available | optional | text");
}

// An absent optional stays absent in both directions: a snippet read without "code" has no value
// there and writes no "code" member back.
TEST(GeneralAnswerTest, RebuildingAndCompanions) {
  const auto onlyUrl = GeneratedContent::fromJson(R"({"URL":"https://example.org/n/1"})");
  const CodeSnippet snippet = CodeSnippet::fromGeneratedContent(onlyUrl);
  EXPECT_FALSE(snippet.code.has_value());
  EXPECT_EQ(snippet.URL, "https://example.org/n/1");
  EXPECT_EQ(snippet.generatedContent().jsonString(), R"({"URL":"https://example.org/n/1"})");

  const auto empty = GeneratedContent::fromJson("{}");
  // The same empty object is refused by the full record, whose description is required, and
  // accepted by its PartiallyGenerated companion, where each missing property is simply empty.
  EXPECT_THROW(GeneralAnswer::fromGeneratedContent(empty), lm::GenerationError);
  const auto partial = GeneralAnswer::PartiallyGenerated::fromGeneratedContent(empty);
  EXPECT_FALSE(partial.description.has_value());
  EXPECT_EQ(GeneralAnswer{"42"}.generatedContent().jsonString(), R"({"description":"42"})");
}

}  // namespace
}  // namespace halvex
