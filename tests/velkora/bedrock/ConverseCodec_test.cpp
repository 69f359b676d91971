/*
 * Checks the translation between Bedrock's JSON and the client's own types: a prompt into a
 * Converse request body, a whole answer into a ConverseReply, and single stream frames into
 * events. The readers share one contract: content they don't know is skipped, while known content
 * of the wrong shape throws BedrockError. Frames are built as decoded EventStreamMessage values,
 * so no encoding or CRC is involved. The last test turns to the wait times of RetryPolicy.
 */
#include <gtest/gtest.h>

#include <string>

#include "velkora/bedrock/BedrockError.h"
#include "velkora/bedrock/ConverseReply.h"
#include "velkora/bedrock/ConverseRequest.h"
#include "velkora/bedrock/ConverseStreamEvent.h"
#include "velkora/bedrock/EventStream.h"
#include "velkora/bedrock/RetryPolicy.h"

namespace velkora::bedrock {
namespace {

EventStreamMessage event(std::string type, std::string payload) {
  return {{{":event-type", std::move(type)},
           {":content-type", std::string("application/json")},
           {":message-type", std::string("event")}},
          std::move(payload)};
}

TEST(ConverseRequestTest, BodyHoldsTheUserPromptAndASystemPromptOnlyWhenNotEmpty) {
  EXPECT_EQ(converseRequestBody({"m", "Hello", std::nullopt}),
            R"({"messages":[{"role":"user","content":[{"text":"Hello"}]}]})");
  EXPECT_EQ(converseRequestBody({"m", "Hello", std::string()}),
            R"({"messages":[{"role":"user","content":[{"text":"Hello"}]}]})");
  // An empty system prompt counts as none, but a single space is kept as given; nothing is
  // trimmed.
  EXPECT_EQ(converseRequestBody({"m", "Hi \"you\"\n", std::string(" ")}),
            R"({"messages":[{"role":"user","content":[{"text":"Hi \"you\"\n"}]}],)"
            R"("system":[{"text":" "}]})");
}

TEST(ConverseReplyTest, TextBlocksAreJoinedAndUsageRead) {
  // The reasoning block comes before the text and must not leak into it, and the unknown
  // "somethingNew" key must not cause a refusal.
  ConverseReply reply = parseConverseReply(R"({
    "output":{"message":{"role":"assistant","content":[
      {"reasoningContent":{"reasoningText":{"text":"hmm","signature":"s"}}},
      {"text":"Hello"},{"text":", world"}]}},
    "stopReason":"end_turn",
    "usage":{"inputTokens":12,"outputTokens":5,"totalTokens":17,"cacheReadInputTokens":3},
    "metrics":{"latencyMs":412},"somethingNew":true})");
  EXPECT_EQ(reply.text, "Hello, world");
  EXPECT_EQ(reply.description(), "Hello, world");
  EXPECT_EQ(reply.stopReason, "end_turn");
  ASSERT_TRUE(reply.usage.has_value());
  EXPECT_EQ(reply.usage->totalTokens, 17);
  EXPECT_EQ(reply.usage->cacheReadInputTokens, 3);
  // A count the answer leaves out stays nullopt, so it can be told from a reported 0.
  EXPECT_EQ(reply.usage->cacheWriteInputTokens, std::nullopt);
}

TEST(ConverseReplyTest, AnswersWithoutTextFailClearly) {
  // These fail at successive depths: no JSON, no object, no message, content that isn't a list, an
  // empty list, and blocks of which none holds a string as text.
  const char* bodies[] = {
      "",
      "not json",
      "[1,2]",
      R"({"output":{}})",
      R"({"output":{"message":{"content":{}}}})",
      R"({"output":{"message":{"role":"assistant","content":[]}}})",
      R"({"output":{"message":{"role":"assistant","content":[{"toolUse":{}},{"text":7}]}}})",
  };
  for (const char* body : bodies) {
    try {
      parseConverseReply(body);
      ADD_FAILURE() << "accepted: " << body;
    } catch (const BedrockError& error) {
      EXPECT_EQ(error.status(), std::nullopt);
      EXPECT_NE(std::string(error.what()).find("Malformed Converse answer"), std::string::npos);
    }
  }
}

TEST(ConverseStreamEventTest, EventsAreReadAndPaddingIgnored) {
  auto start = converseStreamEvent(event("messageStart", R"({"p":"abc","role":"assistant"})"));
  // The optional is tested before the variant, and the assertion ends the test before std::get
  // could throw on the wrong alternative.
  ASSERT_TRUE(start && std::holds_alternative<MessageStartEvent>(*start));
  EXPECT_EQ(std::get<MessageStartEvent>(*start).role, ConversationRole::assistant);

  auto text = converseStreamEvent(
      event("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":"Hi"},"p":"abcd"})"));
  ASSERT_TRUE(text && std::holds_alternative<TextDeltaEvent>(*text));
  EXPECT_EQ(std::get<TextDeltaEvent>(*text).text, "Hi");
  EXPECT_EQ(std::get<TextDeltaEvent>(*text).contentBlockIndex, 1);

  auto reasoning = converseStreamEvent(event(
      "contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":"x"}}})"));
  EXPECT_TRUE(reasoning && std::holds_alternative<ReasoningDeltaEvent>(*reasoning));
  auto toolStart = converseStreamEvent(event(
      "contentBlockStart",
      R"({"contentBlockIndex":2,"start":{"toolUse":{"toolUseId":"t","name":"f","type":"tool_use"}}})"));
  EXPECT_TRUE(toolStart && std::holds_alternative<ToolUseEvent>(*toolStart));
  // An empty input fragment still counts as a tool event rather than as nothing.
  auto toolDelta = converseStreamEvent(
      event("contentBlockDelta", R"({"contentBlockIndex":2,"delta":{"toolUse":{"input":""}}})"));
  EXPECT_TRUE(toolDelta && std::holds_alternative<ToolUseEvent>(*toolDelta));

  auto stop = converseStreamEvent(event("messageStop", R"({"stopReason":"max_tokens","p":"ab"})"));
  ASSERT_TRUE(stop && std::holds_alternative<MessageStopEvent>(*stop));
  EXPECT_EQ(std::get<MessageStopEvent>(*stop).stopReason, "max_tokens");

  auto metadata = converseStreamEvent(event(
      "metadata",
      R"({"usage":{"inputTokens":10,"outputTokens":5,"totalTokens":15},"metrics":{"latencyMs":321},"p":"abcdef"})"));
  ASSERT_TRUE(metadata && std::holds_alternative<MetadataEvent>(*metadata));
  const ConverseStreamMetadata& record = std::get<MetadataEvent>(*metadata).metadata;
  // The description keeps the payload's JSON but without the padding key "p".
  EXPECT_EQ(
      record.description(),
      R"({"usage":{"inputTokens":10,"outputTokens":5,"totalTokens":15},"metrics":{"latencyMs":321}})");
  EXPECT_EQ(record.usage->outputTokens, 5);
  EXPECT_EQ(record.latencyMs, 321);
}

TEST(ConverseStreamEventTest, FramesWithNothingToActOnAreSkipped) {
  EXPECT_FALSE(converseStreamEvent(event("contentBlockStop", R"({"contentBlockIndex":0})")));
  EXPECT_FALSE(converseStreamEvent(
      event("contentBlockStart", R"({"contentBlockIndex":0,"start":{"image":{}}})")));
  // The type is judged before the payload: an unknown one is skipped even when its payload isn't
  // JSON.
  EXPECT_FALSE(converseStreamEvent(event("somethingNew", "not even json")));
  EXPECT_FALSE(converseStreamEvent(
      event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"citation":{}}})")));
  // With no headers there's no type to act on, and that's no error either.
  EXPECT_FALSE(converseStreamEvent(EventStreamMessage{{}, "{}"}));
}

TEST(ConverseStreamEventTest, MalformedPayloadsAndExceptionsThrow) {
  // Each type here is known, so a wrong payload can't be skipped. A missing or negative block
  // index, text that isn't a string and an unexpected role are refused just like broken JSON.
  const std::pair<const char*, const char*> malformed[] = {
      {"messageStart", "not json"},
      {"messageStart", R"({"role":"system"})"},
      {"messageStart", "[]"},
      {"contentBlockDelta", R"({"delta":{"text":"x"}})"},
      {"contentBlockDelta", R"({"contentBlockIndex":-1,"delta":{"text":"x"}})"},
      {"contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":5}})"},
      {"contentBlockDelta", R"({"contentBlockIndex":0})"},
      {"messageStop", R"({"stopReason":null})"},
      {"metadata", "{"},
  };
  for (const auto& [type, payload] : malformed) {
    EXPECT_THROW(converseStreamEvent(event(type, payload)), BedrockError) << type << " " << payload;
  }
  EventStreamMessage exception{{{":message-type", std::string("exception")},
                                {":exception-type", std::string("validationException")}},
                               R"({"message":"bad"})"};
  try {
    converseStreamEvent(exception);
    ADD_FAILURE();
  } catch (const BedrockError& error) {
    EXPECT_STREQ(error.what(), "ValidationException: bad");
  }
}

TEST(RetryPolicyTest, BackoffStaysWithinTheGrowingCappedWindow) {
  RetryPolicy policy{5, std::chrono::milliseconds(100), std::chrono::milliseconds(300)};
  // The window doubles with each failure until the cap: 100, 200, then 400 and 800 cut down to
  // 300.
  const long ceilings[] = {100, 200, 300, 300};
  for (int failed = 1; failed <= 4; ++failed) {
    long highest = 0;
    for (int i = 0; i < 2000; ++i) {
      const long wait = policy.backoff(failed).count();
      ASSERT_GE(wait, 0);
      ASSERT_LE(wait, ceilings[failed - 1]) << failed;
      highest = std::max(highest, wait);
    }
    // Of 2000 even draws, at least one is all but certain to pass the middle, so a wait fixed at a
    // low value would fail here.
    EXPECT_GT(highest, ceilings[failed - 1] / 2) << "the jitter spans the window";
  }
  // Zero delays must give zero rather than an empty or invalid random range.
  EXPECT_EQ(RetryPolicy({3, std::chrono::milliseconds(0), std::chrono::milliseconds(0)})
                .backoff(9)
                .count(),
            0);
  // Doubling 1000 times would overflow an integer, so the cap has to hold for large counts as
  // well.
  EXPECT_LE(RetryPolicy{}.backoff(1000).count(), 20000);
}

}  // namespace
}  // namespace velkora::bedrock
