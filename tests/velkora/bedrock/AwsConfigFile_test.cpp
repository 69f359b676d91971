/*
 * Feeds literal texts to AwsConfigFile::parse and checks the sections, values and nested settings
 * that come out. Malformed texts must instead throw an error that carries the number of the
 * offending line.
 */
#include "velkora/bedrock/AwsConfigFile.h"

#include <gtest/gtest.h>

namespace velkora::bedrock {
namespace {

TEST(AwsConfigFileTest, ReadsSectionsKeysCommentsAndNestedSettings) {
  auto file = AwsConfigFile::parse(
      "# a comment\n"
      "; another\n"
      "[default]\r\n"
      "region = us-west-2\r\n"
      "AWS_Access_Key_ID=AKIDEXAMPLE\n"
      "output: json\n"
      "\n"
      "[ profile dev ]\n"
      "credential_process = tool --name \"a b\" # not a comment\n"
      "services = local\n"
      "[services local]\n"
      "bedrock_runtime =\n"
      "  endpoint_url = http://127.0.0.1:9\n"
      "  region = eu-west-1\n"
      "note = first\n"
      "  second\n"
      "[default]\n"
      "region = eu-central-1\n");
  // Four headers give three sections, because the second [default] is merged into the first.
  ASSERT_EQ(file.sections().size(), 3u);
  const auto* defaults = file.section("default");
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->values.at("region"), "eu-central-1");  // last one wins
  // Key names are looked up in lower case, however the file spells them.
  EXPECT_EQ(defaults->values.at("aws_access_key_id"), "AKIDEXAMPLE");
  EXPECT_EQ(defaults->values.at("output"), "json");
  // The blanks inside "[ profile dev ]" are not part of the name.
  const auto* dev = file.section("profile dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->values.at("credential_process"), "tool --name \"a b\" # not a comment");
  const auto* services = file.section("services local");
  ASSERT_NE(services, nullptr);
  // An empty value followed by indented lines opens a nested block.
  EXPECT_EQ(services->subsections.at("bedrock_runtime").at("endpoint_url"), "http://127.0.0.1:9");
  EXPECT_EQ(services->subsections.at("bedrock_runtime").at("region"), "eu-west-1");
  // After a value that is not empty, an indented line continues it, joined by a newline.
  EXPECT_EQ(services->values.at("note"), "first\nsecond");
}

TEST(AwsConfigFileTest, EmptyAndCommentOnlyTextsHaveNoSections) {
  EXPECT_TRUE(AwsConfigFile::parse("").sections().empty());
  EXPECT_TRUE(AwsConfigFile::parse("\n\n# only\n   \n").sections().empty());
}

TEST(AwsConfigFileTest, MalformedLinesNameTheirLine) {
  struct Case {
    const char* text;
    int line;
  };
  for (const Case& c :
       {Case{"key = value\n", 1}, Case{"[default]\njust words\n", 2},
        Case{"[default]\n\n[profile x\n", 3}, Case{"[]\n", 1}, Case{"[default]\n= value\n", 2},
        Case{"[default]\nnested =\n  no delimiter\n", 3}}) {
    try {
      AwsConfigFile::parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const AwsConfigParseError& error) {
      EXPECT_EQ(error.line(), c.line) << c.text;
      EXPECT_NE(std::string(error.what()).find("line " + std::to_string(c.line)),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velkora::bedrock
