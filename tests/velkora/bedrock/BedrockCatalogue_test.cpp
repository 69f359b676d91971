/*
 * Fixes the contents of the model catalogue and the rules for turning a model into the id that is
 * sent. availableModels gives the ordered list, modelInfo and catalogueModel look up one id, and
 * invocationModelId combines a model constant with a region to choose between a bare id and an
 * inference profile. The tables here are written out by hand, so a change to the catalogue has to
 * be repeated in them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velkora/bedrock/BedrockChatRole.h"
#include "velkora/bedrock/BedrockModel.h"
#include "velkora/bedrock/BedrockModelCatalogue.h"

namespace velkora::bedrock {
namespace {

TEST(BedrockCatalogueTest, FourteenModelsInCatalogueOrder) {
  // Position counts: the loop below compares entry by entry, so inserting or reordering a model
  // fails from that index on.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Claude Opus v4.6", "anthropic.claude-opus-4-6-v1"},
      {"Claude Opus v4.5", "anthropic.claude-opus-4-5-20251101-v1:0"},
      {"Claude Opus v4", "anthropic.claude-opus-4-20250514-v1:0"},
      {"Claude Sonnet v4", "anthropic.claude-sonnet-4-20250514-v1:0"},
      {"Claude V3.7 Sonnet", "anthropic.claude-3-7-sonnet-20250219-v1:0"},
      {"Claude V3.5 Sonnet V2", "anthropic.claude-3-5-sonnet-20241022-v2:0"},
      {"Claude V3.5 Sonnet", "anthropic.claude-3-5-sonnet-20240620-v1:0"},
      {"Claude V3.5 Haiku", "anthropic.claude-3-5-haiku-20241022-v1:0"},
      {"Claude V3 Haiku", "anthropic.claude-3-haiku-20240307-v1:0"},
      {"Claude V3 Opus", "anthropic.claude-3-opus-20240229-v1:0"},
      {"Claude V2.1", "anthropic.claude-v2:1"},
      {"Claude V2", "anthropic.claude-v2"},
      {"Claude V1", "anthropic.claude-v1"},
      {"Claude Instant", "anthropic.claude-instant-v1"},
  };
  const auto models = availableModels();
  // This must be an ASSERT, because the loop indexes expected by the size of models and would read
  // past its end if the catalogue were longer.
  ASSERT_EQ(models.size(), expected.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(models[i]->name(), expected[i].first);
    EXPECT_EQ(models[i]->modelId(), expected[i].second);
    // The model constant is reached through the concrete type, so the entry is cast first. Turning
    // that constant back into its id below proves that name, id and constant of one entry belong
    // together.
    const auto* info = dynamic_cast<const BedrockModelInfo*>(models[i].get());
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->bedrockModel().has_value()) << "every entry carries its model constant";
    EXPECT_EQ(catalogueId(*info->bedrockModel()), expected[i].second);
  }
  // Emptying the returned list must leave the catalogue as it was, so callers may change what they
  // get.
  auto changed = availableModels();
  changed.clear();
  EXPECT_EQ(availableModels().size(), expected.size()) << "a fresh list on every call";
}

TEST(BedrockCatalogueTest, LookupIsExactOnTheIdOnly) {
  auto found = modelInfo("anthropic.claude-v2");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name(), "Claude V2");
  EXPECT_EQ(found->bedrockModel(), BedrockModel::claudeV2);
  // "anthropic.claude-v2" is a prefix of this id, so a lookup by prefix would mix the two models
  // up.
  EXPECT_EQ(modelInfo("anthropic.claude-v2:1")->name(), "Claude V2.1");

  EXPECT_EQ(catalogueModel("anthropic.claude-v2"), BedrockModel::claudeV2);
  // Near misses: wrong case, the display name, a trailing space, the empty string, an id that
  // already has a profile prefix, and a version that is not listed. Both lookups have to agree on
  // each of them.
  for (const char* unknown :
       {"Anthropic.claude-v2", "ANTHROPIC.CLAUDE-V2", "Claude V2", "anthropic.claude-v2 ", "",
        "us.anthropic.claude-opus-4-6-v1", "anthropic.claude-v3"}) {
    EXPECT_FALSE(modelInfo(unknown).has_value()) << unknown;
    EXPECT_FALSE(catalogueModel(unknown).has_value()) << unknown;
  }
}

TEST(BedrockCatalogueTest, ChatRoleNames) {
  EXPECT_EQ(BedrockChatRole(ConversationRole::user).roleName(), "user");
  EXPECT_EQ(BedrockChatRole(ConversationRole::assistant).roleName(), "assistant");
  EXPECT_EQ(conversationRoleFromRawValue("assistant"), ConversationRole::assistant);
  // Raw role values match by exact case, and an unknown one gives nullopt rather than a default
  // role.
  EXPECT_EQ(conversationRoleFromRawValue("Assistant"), std::nullopt);
}

// The choice goes from the geography profile to the global one to the bare id. Opus 4.6 in
// ap-northeast-1 gets "jp."; Sonnet 4 has no such profile there and gets "apac."; Opus 4.6 in
// ca-central-1 has no geography profile and gets "global."; Opus 4 in eu-west-1 has neither and
// keeps its bare id.
TEST(BedrockCatalogueTest, ProfileOnlyModelsGoThroughTheRegionsInferenceProfile) {
  struct Case {
    BedrockModel model;
    const char* region;
    const char* expected;
  };
  const Case cases[] = {
      // Geography profiles by region family.
      {BedrockModel::claudeOpus4_6, "us-west-2", "us.anthropic.claude-opus-4-6-v1"},
      {BedrockModel::claudeOpus4_6, "us-east-1", "us.anthropic.claude-opus-4-6-v1"},
      {BedrockModel::claudeOpus4_6, "eu-central-1", "eu.anthropic.claude-opus-4-6-v1"},
      {BedrockModel::claudeOpus4_6, "ap-northeast-1", "jp.anthropic.claude-opus-4-6-v1"},
      {BedrockModel::claudeOpus4_6, "ap-southeast-1", "apac.anthropic.claude-opus-4-6-v1"},
      // Tokyo falls back to the Asia-Pacific profile when the model has no Japanese one.
      {BedrockModel::claudeSonnet4, "ap-northeast-1",
       "apac.anthropic.claude-sonnet-4-20250514-v1:0"},
      // No geography profile for the region: the global one.
      {BedrockModel::claudeOpus4_5, "ap-south-1", "global.anthropic.claude-opus-4-5-20251101-v1:0"},
      {BedrockModel::claudeOpus4_6, "ca-central-1", "global.anthropic.claude-opus-4-6-v1"},
      {BedrockModel::claudeOpus4_6, "sa-east-1", "global.anthropic.claude-opus-4-6-v1"},
      // Neither: the bare id, and the service explains.
      {BedrockModel::claudeOpus4, "eu-west-1", "anthropic.claude-opus-4-20250514-v1:0"},
      {BedrockModel::claudeOpus4, "us-east-2", "us.anthropic.claude-opus-4-20250514-v1:0"},
      // Outside the commercial partition there is no global profile.
      {BedrockModel::claudeOpus4_6, "us-gov-west-1", "anthropic.claude-opus-4-6-v1"},
      {BedrockModel::claudeOpus4_6, "cn-north-1", "anthropic.claude-opus-4-6-v1"},
      // Older profile-only models.
      {BedrockModel::claude3_7Sonnet, "eu-west-3", "eu.anthropic.claude-3-7-sonnet-20250219-v1:0"},
      {BedrockModel::claude3_5Haiku, "us-west-2", "us.anthropic.claude-3-5-haiku-20241022-v1:0"},
      {BedrockModel::claude3_5Haiku, "eu-west-1", "anthropic.claude-3-5-haiku-20241022-v1:0"},
      // Models served on demand keep their bare id everywhere.
      {BedrockModel::claude3Haiku, "us-west-2", "anthropic.claude-3-haiku-20240307-v1:0"},
      {BedrockModel::claudeV2_1, "eu-central-1", "anthropic.claude-v2:1"},
      {BedrockModel::claudeInstant, "us-east-1", "anthropic.claude-instant-v1"},
  };
  for (const Case& c : cases) {
    // The bare id and region are printed on failure, since several rows share a model or a region
    // and the expected text alone would not identify the row.
    EXPECT_EQ(invocationModelId(c.model, c.region), c.expected)
        << catalogueId(c.model) << " in " << c.region;
  }
}

}  // namespace
}  // namespace velkora::bedrock
