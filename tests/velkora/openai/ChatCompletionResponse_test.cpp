/*
 * Checks the JSON form of a chat response: the exact text of an encoded answer, the way back
 * through decode(), and the kind and path of decoding failures. answer() supplies a complete
 * value, while withCreated() and withChoice() supply bodies with one open slot, so that a failing
 * row differs from a good document in that slot alone. The numeric rows and the last test together
 * fix which spellings of a number count as a 64-bit integer.
 */
#include "velkora/openai/ChatCompletionResponse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvex/core/DecodingError.h"

namespace velkora {
namespace {

using Kind = halvex::DecodingError::Kind;

// Leaves the object name and the choice's index and finish reason at their defaults. The encoding
// test below therefore also pins those defaults: "chat.completion", 0 and "stop".
ChatCompletionResponse answer(std::string text) {
  ChatCompletionResponse response;
  response.id = "chatcmpl-E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  response.created = 1700000000;
  response.model = "anthropic.claude-opus-4-6-v1";
  ChatChoice choice;
  choice.message = ChatMessage{"assistant", TypedContent::single(std::move(text))};
  response.choices.push_back(std::move(choice));
  return response;
}

TEST(ChatCompletionResponseEncode, WritesTheDocumentInMemberOrder) {
  EXPECT_EQ(
      answer("Hello").encode(),
      R"({"id":"chatcmpl-E621E1F8-C36C-495A-93FC-0C247A3E6E5F","object":"chat.completion",)"
      R"("created":1700000000,"model":"anthropic.claude-opus-4-6-v1","choices":[)"
      R"({"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}]})");
}

TEST(ChatCompletionResponseEncode, RoundTripsThroughDecode) {
  auto several = answer("a\nb \"c\" \xF0\x9F\x98\x80");
  // The second choice departs from the defaults in index and finish reason and uses parts as
  // content, so a decoder that ignored one of these members would not get the same value back.
  ChatChoice second;
  second.index = 1;
  second.finishReason = "length";
  second.message = ChatMessage{"user", TypedContent::multiple({{"x", "text"}})};
  several.choices.push_back(second);
  ChatCompletionResponse none;
  none.created = -5;  // before 1970: still a plain integer

  for (const auto& value : {answer(""), several, none}) {
    EXPECT_EQ(ChatCompletionResponse::decode(value.encode()), value) << value.encode();
  }
}

// Rows need a name valid in a GoogleTest test name, and a path written from the root as in the
// request tests.
struct ResponseFailure {
  const char* name;
  std::string body;
  Kind kind;
  std::vector<std::string> path;
};

class ResponseFails : public ::testing::TestWithParam<ResponseFailure> {};

TEST_P(ResponseFails, WithKindAndPath) {
  const auto& c = GetParam();
  try {
    ChatCompletionResponse::decode(c.body);
    FAIL() << "decoded: " << c.body;
  } catch (const halvex::DecodingError& e) {
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << e.what();
  }
}

// The argument is pasted in as raw JSON, so a string value must bring its own quotes, as in
// withCreated(R"("1")").
std::string withCreated(const std::string& created) {
  return R"({"id":"i","object":"chat.completion","created":)" + created +
         R"(,"model":"m","choices":[]})";
}

// Expects the text of one whole choice object, which becomes element 0 of the list; hence "Index
// 0" in the expected paths.
std::string withChoice(const std::string& choice) {
  return R"({"id":"i","object":"chat.completion","created":1,"model":"m","choices":[)" + choice +
         "]}";
}

// A value that is no number is a typeMismatch, while a number that no 64-bit integer can hold is
// dataCorrupted: 1.5 has a fraction, 1e400 is beyond even a double, and 9223372036854775808 is one
// above the maximum. Faults in a nested message keep the outer steps, giving choices, Index 0,
// message, content.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseFails,
    ::testing::Values(
        ResponseFailure{"createdString", withCreated(R"("1")"), Kind::typeMismatch, {"created"}},
        ResponseFailure{"createdFraction", withCreated("1.5"), Kind::dataCorrupted, {"created"}},
        ResponseFailure{"createdHuge", withCreated("1e400"), Kind::dataCorrupted, {"created"}},
        ResponseFailure{"createdAboveInt64",
                        withCreated("9223372036854775808"),
                        Kind::dataCorrupted,
                        {"created"}},
        ResponseFailure{"noObject",
                        R"({"id":"i","created":1,"model":"m","choices":[]})",
                        Kind::keyNotFound,
                        {"object"}},
        ResponseFailure{"choiceWithoutFinishReason",
                        withChoice(R"({"index":0,"message":{"role":"assistant","content":"x"}})"),
                        Kind::keyNotFound,
                        {"choices", "Index 0", "finish_reason"}},
        ResponseFailure{"choiceContentNumber",
                        withChoice(R"({"index":0,"message":{"role":"assistant","content":1},)"
                                   R"("finish_reason":"stop"})"),
                        Kind::typeMismatch,
                        {"choices", "Index 0", "message", "content"}},
        ResponseFailure{"choiceIndexBool",
                        withChoice(R"({"index":true,"message":{"role":"a","content":"x"},)"
                                   R"("finish_reason":"stop"})"),
                        Kind::typeMismatch,
                        {"choices", "Index 0", "index"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The value decides, not the spelling: 1700000000.0 is whole and accepted. The lower bound needs
// its own check because its magnitude, 2^63, does not fit a positive 64-bit integer.
TEST(ChatCompletionResponseDecode, AcceptsWholeNumbersWrittenWithAFraction) {
  EXPECT_EQ(ChatCompletionResponse::decode(withCreated("1700000000.0")).created, 1700000000);
  EXPECT_EQ(ChatCompletionResponse::decode(withCreated("-9223372036854775808")).created, INT64_MIN);
}

}  // namespace
}  // namespace velkora
