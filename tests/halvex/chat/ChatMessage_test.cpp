/*
 * Covers the value side of chat: messages with their identity and attachments, the two
 * configuration presets, and the answer a provider gives when it has no topics of its own.
 * Messages are compared by id, since equal text, sender and time do not make two messages the
 * same.
 */
#include "halvex/chat/ChatMessage.h"

#include <gtest/gtest.h>

#include "halvex/chat/ChatConfiguration.h"
#include "tests/support/RunSync.h"
#include "tests/support/chat/ScriptedChatServiceProvider.h"

namespace halvex {
namespace {

class NamedExtension final : public ChatMessageExtension, public ViewProvider {
 public:
  explicit NamedExtension(std::string name) : name_(std::move(name)) {}
  const std::string& strType() const override { return name_; }
  // The extension acts as its own view, so the reference is valid only as long as the extension
  // lives.
  const ViewProvider& viewProvider() const override { return *this; }

 private:
  std::string name_;
};

TEST(ChatMessageTest, EveryMessageHasItsOwnIdAndCopiesKeepIt) {
  const auto when = std::chrono::system_clock::now();
  ChatMessage first("Hello", true, when);
  ChatMessage second("Hello", true, when);
  EXPECT_NE(first.id(), second.id());
  // Copying must not draw a new id, or a copy could no longer be matched to the message it came
  // from.
  ChatMessage copy = first;
  EXPECT_EQ(copy.id(), first.id());
  EXPECT_EQ(copy.text(), "Hello");
  EXPECT_TRUE(copy.isFromCurrentUser());
  EXPECT_EQ(copy.timestamp(), when);
}

TEST(ChatMessageTest, KeepsEveryAttachmentInOrder) {
  ChatMessage message(
      "Result", false, std::chrono::system_clock::now(),
      {std::make_shared<NamedExtension>("first"), std::make_shared<NamedExtension>("second")});
  // Stops the test on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(message.extensions().size(), 2u);
  EXPECT_EQ(message.extensions()[0]->strType(), "first");
  EXPECT_EQ(message.extensions()[1]->strType(), "second");
}

TEST(ChatConfigurationTest, PresetsDifferOnlyInTurnTaking) {
  EXPECT_TRUE(ChatConfiguration::defaultConfiguration().canSendMessageBeforeReceivingResponse);
  EXPECT_FALSE(ChatConfiguration::chatBot().canSendMessageBeforeReceivingResponse);
}

TEST(ChatServiceProviderTest, WithoutTopicsSetNewTopicAnswersFalse) {
  testing::ScriptedChatServiceProvider provider;
  EXPECT_FALSE(velkora::testing::runSync(provider.setNewTopic("budget")));
  EXPECT_FALSE(velkora::testing::runSync(provider.setNewTopic(std::nullopt)));
  // Declining a topic has no side effects: nothing is sent and no stop is requested.
  EXPECT_TRUE(provider.sent.empty());
  EXPECT_EQ(provider.stopRequests, 0);
}

}  // namespace
}  // namespace halvex
