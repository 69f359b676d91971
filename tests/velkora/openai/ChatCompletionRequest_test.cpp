/*
 * Checks the chat request codec with tables of bodies that must decode to an exact value, tables
 * that must fail with an exact error, and encoded values that must decode back to themselves. Each
 * table row becomes a test of its own, named after the row, so a new case is one more row. The
 * failing tables expect decode() to throw halvex::DecodingError; an exception of another type
 * passes the catch and fails the test. The single tests cover what a table shows badly: nesting
 * depth, the reported byte offset, a large body and the member order of the output.
 */
#include "velkora/openai/ChatCompletionRequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvex/core/DecodingError.h"

namespace velkora {
namespace {

using Kind = halvex::DecodingError::Kind;
using ::testing::HasSubstr;

// Content given this way encodes as a JSON string, while parts() gives an array even for one part,
// so the two builders are not interchangeable in expected values.
ChatMessage text(std::string role, std::string content) {
  return ChatMessage{std::move(role), TypedContent::single(std::move(content))};
}

// A part is written {text, type}, the order in which encode() writes its members: {"a", "text"}
// stands for {"text":"a","type":"text"}. Swapping the two still compiles, as both are strings.
ChatMessage parts(std::string role, TypedContent::Parts parts) {
  return ChatMessage{std::move(role), TypedContent::multiple(std::move(parts))};
}

// The name becomes part of a GoogleTest test name, so it may hold only letters, digits and
// underscores and must be unique within its table.
struct DecodeCase {
  const char* name;
  std::string body;
  ChatCompletionRequest expected;
};

class RequestDecodes : public ::testing::TestWithParam<DecodeCase> {};

// Nothing is caught here: an unexpected DecodingError leaves the body and GoogleTest reports it as
// a failure of that row. The comparison covers the whole request, so an absent stream must differ
// from false.
TEST_P(RequestDecodes, ToTheExpectedValue) {
  const auto& c = GetParam();
  EXPECT_EQ(ChatCompletionRequest::decode(c.body), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestDecodes,
    ::testing::Values(
        DecodeCase{"streamMissing",
                   R"({"model":"m","messages":[{"role":"user","content":"Hi"}]})",
                   {"m", {text("user", "Hi")}, std::nullopt}},
        DecodeCase{
            "streamNull", R"({"model":"m","messages":[],"stream":null})", {"m", {}, std::nullopt}},
        DecodeCase{"streamTrue", R"({"model":"m","messages":[],"stream":true})", {"m", {}, true}},
        DecodeCase{
            "streamFalse", R"({"model":"m","messages":[],"stream":false})", {"m", {}, false}},
        DecodeCase{"membersInAnyOrder",
                   R"({"stream":true,"messages":[{"content":"x","role":"system"}],"model":"m"})",
                   {"m", {text("system", "x")}, true}},
        DecodeCase{"unknownMembersIgnored",
                   R"({"model":"m","temperature":0.2,"max_tokens":64,"n":1,
                       "tools":[{"type":"function","function":{"name":"f","parameters":{}}}],
                       "messages":[{"role":"user","content":"Hi","name":"bob","extra":[1,2]}],
                       "response_format":{"type":"json_object"},"user":null})",
                   {"m", {text("user", "Hi")}, std::nullopt}},
        DecodeCase{"partsInOrderTypeNotInterpreted",
                   R"({"model":"m","messages":[{"role":"user","content":[
                       {"type":"text","text":"a"},{"text":"b","type":"whatever"}]}]})",
                   {"m", {parts("user", {{"a", "text"}, {"b", "whatever"}})}, std::nullopt}},
        DecodeCase{"emptyPartsList",
                   R"({"model":"m","messages":[{"role":"user","content":[]}]})",
                   {"m", {parts("user", {})}, std::nullopt}},
        DecodeCase{
            "anyRoleAndEscapes",
            R"({"model":"anthropic.claude","messages":[
                       {"role":"System","content":"line\nnext \"q\" \u00e9 \ud83d\ude00"},
                       {"role":"tool","content":""}]})",
            {"anthropic.claude",
             {text("System", "line\nnext \"q\" \xC3\xA9 \xF0\x9F\x98\x80"), text("tool", "")},
             std::nullopt}},
        DecodeCase{"surroundingWhitespace",
                   " \n\t{\"model\":\"\",\"messages\":[]}\r\n ",
                   {"", {}, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// The path lists the steps from the root to the failing value, with array elements written as
// "Index n" counted from 0. An empty path means the root itself.
struct FailureCase {
  const char* name;
  std::string body;
  Kind kind;
  std::vector<std::string> path;
  std::string description;  // a part of the debug description; empty: not checked
};

class RequestFails : public ::testing::TestWithParam<FailureCase> {};

// FAIL() records the failure and returns, so a body that decodes by mistake does not run into the
// checks of the catch block.
TEST_P(RequestFails, WithKindAndPath) {
  const auto& c = GetParam();
  try {
    ChatCompletionRequest::decode(c.body);
    FAIL() << "decoded: " << c.body;
  } catch (const halvex::DecodingError& e) {
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << e.what();
    // A row with an empty description passes here because every string contains the empty string.
    EXPECT_THAT(e.debugDescription(), HasSubstr(c.description));
  }
}

// Faults anywhere inside content share this text and are reported at content itself, without the
// index of the part. A second part that lacks its text gives the path messages, Index 0, content
// and the kind typeMismatch, not keyNotFound at "Index 1".
const std::string kContentMismatch = "Expected String or [TypedContent]";

// A required member fails in three ways that must stay apart: absent is keyNotFound, null is
// valueNotFound, and a value of another JSON type is typeMismatch. Content is the exception, where
// null is a typeMismatch too, since it is neither of the two accepted forms. For stream, neither 1
// nor "true" is taken as a Boolean.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestFails,
    ::testing::Values(
        FailureCase{"streamString",
                    R"({"model":"m","messages":[],"stream":"true"})",
                    Kind::typeMismatch,
                    {"stream"},
                    "Bool"},
        FailureCase{"streamNumber",
                    R"({"model":"m","messages":[],"stream":1})",
                    Kind::typeMismatch,
                    {"stream"},
                    "Bool"},
        FailureCase{
            "noMessages", R"({"model":"m"})", Kind::keyNotFound, {"messages"}, "\"messages\""},
        FailureCase{"noModel", R"({"messages":[]})", Kind::keyNotFound, {"model"}, "\"model\""},
        FailureCase{
            "modelNull", R"({"model":null,"messages":[]})", Kind::valueNotFound, {"model"}, "null"},
        FailureCase{
            "modelNumber", R"({"model":7,"messages":[]})", Kind::typeMismatch, {"model"}, "String"},
        FailureCase{"messagesObject",
                    R"({"model":"m","messages":{}})",
                    Kind::typeMismatch,
                    {"messages"},
                    "Array"},
        FailureCase{"messageNotObject",
                    R"({"model":"m","messages":["hi"]})",
                    Kind::typeMismatch,
                    {"messages", "Index 0"},
                    "Object"},
        FailureCase{"messageWithoutContent",
                    R"({"model":"m","messages":[{"role":"user","content":"a"},{"role":"user"}]})",
                    Kind::keyNotFound,
                    {"messages", "Index 1", "content"},
                    "\"content\""},
        FailureCase{"messageWithoutRole",
                    R"({"model":"m","messages":[{"content":"a"}]})",
                    Kind::keyNotFound,
                    {"messages", "Index 0", "role"},
                    "\"role\""},
        FailureCase{"contentNull",
                    R"({"model":"m","messages":[{"role":"user","content":null}]})",
                    Kind::typeMismatch,
                    {"messages", "Index 0", "content"},
                    kContentMismatch},
        FailureCase{"contentNumber",
                    R"({"model":"m","messages":[{"role":"user","content":3}]})",
                    Kind::typeMismatch,
                    {"messages", "Index 0", "content"},
                    kContentMismatch},
        FailureCase{
            "contentObject",
            R"({"model":"m","messages":[{"role":"user","content":{"text":"a","type":"text"}}]})",
            Kind::typeMismatch,
            {"messages", "Index 0", "content"},
            kContentMismatch},
        FailureCase{"partWithoutText",
                    R"({"model":"m","messages":[{"role":"user","content":[
                        {"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"x"}}]}]})",
                    Kind::typeMismatch,
                    {"messages", "Index 0", "content"},
                    kContentMismatch},
        FailureCase{"partWithoutType",
                    R"({"model":"m","messages":[{"role":"user","content":[{"text":"a"}]}]})",
                    Kind::typeMismatch,
                    {"messages", "Index 0", "content"},
                    kContentMismatch},
        FailureCase{"partIsString",
                    R"({"model":"m","messages":[{"role":"user","content":["a"]}]})",
                    Kind::typeMismatch,
                    {"messages", "Index 0", "content"},
                    kContentMismatch},
        FailureCase{
            "partTextNumber",
            R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":1}]}]})",
            Kind::typeMismatch,
            {"messages", "Index 0", "content"},
            kContentMismatch},
        FailureCase{
            "topLevelArray", R"([{"model":"m","messages":[]}])", Kind::typeMismatch, {}, "Object"},
        FailureCase{"topLevelNull", "null", Kind::valueNotFound, {}, "null"},
        // The failure is reported for the first bad message, at its own index.
        FailureCase{
            "thirdMessageBad",
            R"({"model":"m","messages":[{"role":"a","content":"x"},{"role":"b","content":"y"},
                        {"role":7,"content":"z"}]})",
            Kind::typeMismatch,
            {"messages", "Index 2", "role"},
            "String"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows carry no kind or path because the test demands the same outcome of each: dataCorrupted
// at the root.
struct MalformedCase {
  const char* name;
  std::string body;
};

// Builds a body that is well formed at every depth, so only a depth limit can refuse it: nested(2)
// ends in "tools":[[]]}. The brackets sit in a member the request ignores, which shows that the
// limit holds for skipped values too.
std::string nested(std::size_t depth) {
  return R"({"model":"m","messages":[],"tools":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

class MalformedBody : public ::testing::TestWithParam<MalformedCase> {};

// The path must be empty because the text fails as a document, before a member could be blamed.
// The body is left out of the failure message, as some rows are very long.
TEST_P(MalformedBody, FailsAsDataCorruptedAtTheRoot) {
  const auto& c = GetParam();
  try {
    ChatCompletionRequest::decode(c.body);
    FAIL() << "decoded";
  } catch (const halvex::DecodingError& e) {
    EXPECT_EQ(e.kind(), Kind::dataCorrupted) << e.what();
    EXPECT_TRUE(e.codingPath().empty());
    EXPECT_THAT(e.debugDescription(), HasSubstr("not valid JSON"));
  }
}

// The NUL byte is appended as a char, since a string built from a C literal would end at it. The
// row of 100000 open brackets would exhaust the stack of a parser that recurses without a limit.
// In the last row the padding alone is 10 * 1024 * 1024 = 10485760 bytes, so the body exceeds 10
// MiB; although well formed, it must fail like the others.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedBody,
    ::testing::Values(
        MalformedCase{"empty", ""}, MalformedCase{"whitespaceOnly", "  \n"},
        MalformedCase{"notJson", "model=m&messages="},
        MalformedCase{"truncated", R"({"model":"m","messages":[{"role":"us)"},
        MalformedCase{"truncatedAfterComma", R"({"model":"m",)"},
        MalformedCase{"trailingText", R"({"model":"m","messages":[]} x)"},
        MalformedCase{"twoDocuments", R"({"model":"m","messages":[]}{})"},
        MalformedCase{"comment", "{/*c*/\"model\":\"m\",\"messages\":[]}"},
        MalformedCase{"trailingComma", R"({"model":"m","messages":[],})"},
        MalformedCase{"singleQuotes", "{'model':'m','messages':[]}"},
        MalformedCase{"invalidUtf8", "{\"model\":\"\xff\xfe\",\"messages\":[]}"},
        MalformedCase{"loneSurrogate", R"({"model":"\ud800","messages":[]})"},
        MalformedCase{"nulByte", std::string("{\"model\":\"m\"") + '\0' + ",\"messages\":[]}"},
        MalformedCase{"deepInIgnoredMember", nested(100)},
        MalformedCase{"veryDeep", std::string(100000, '[')},
        MalformedCase{"largerThanTheBodyLimit", R"({"model":"m","messages":[],"pad":")" +
                                                    std::string(10 * 1024 * 1024, 'a') + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Together with the deepInIgnoredMember row this brackets the limit: 50 nested arrays pass and 100
// fail.
TEST(ChatCompletionRequestDecode, ModerateNestingInIgnoredMembersIsAccepted) {
  // Tool parameter schemas nest a few levels; they must not trip the depth limit.
  EXPECT_EQ(ChatCompletionRequest::decode(nested(50)).model, "m");
}

TEST(ChatCompletionRequestDecode, ReportsWhereTheTextStoppedMakingSense) {
  try {
    ChatCompletionRequest::decode(R"({"model": x})");
    FAIL();
  } catch (const halvex::DecodingError& e) {
    // Offsets count from 0: the brace is byte 0, "model" with its quotes takes 1 to 7, the colon
    // is 8, the space 9 and the stray x 10.
    EXPECT_THAT(e.debugDescription(), HasSubstr("at byte 10"));
  }
}

// The body comes to roughly 700 kB, at most 35 bytes a message, so it stays well below the size
// that the malformed table expects to be refused.
TEST(ChatCompletionRequestDecode, LargeValidBodyWithManyMessages) {
  std::string body = R"({"model":"m","messages":[)";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) body += ',';
    body += R"({"role":"user","content":"m)";
    body += std::to_string(i);
    body += "\"}";
  }
  body += "]}";
  const auto request = ChatCompletionRequest::decode(body);
  // A fatal check, because back() on an empty vector is undefined.
  ASSERT_EQ(request.messages.size(), 20000u);
  EXPECT_EQ(request.messages.back(), text("user", "m19999"));
}

TEST(ChatCompletionRequestEncode, WritesMembersInOrderAndStreamOnlyWhenSet) {
  ChatCompletionRequest request{"m", {text("user", "Hi"), parts("user", {{"a", "text"}})}, {}};
  EXPECT_EQ(request.encode(), R"({"model":"m","messages":[{"role":"user","content":"Hi"},)"
                              R"({"role":"user","content":[{"text":"a","type":"text"}]}]})");
  // An explicit false must be written out; only an unset stream is omitted. An encoder that tested
  // the value instead of its presence would drop it here.
  request.stream = false;
  EXPECT_EQ(request.encode(),
            R"({"model":"m","messages":[{"role":"user","content":"Hi"},)"
            R"({"role":"user","content":[{"text":"a","type":"text"}]}],"stream":false})");
}

// The values sit at the edges: empty model, no messages, an empty parts list beside an empty
// string, and the control character \x01, which JSON allows in a string only as an escape.
TEST(ChatCompletionRequestEncode, RoundTripsThroughDecode) {
  const std::vector<ChatCompletionRequest> values = {
      {"", {}, std::nullopt},
      {"m", {}, true},
      {"m",
       {text("system", "be \"brief\"\n\t\x01"), parts("user", {}),
        parts("user", {{"a", "text"}, {"\xE2\x82\xAC", ""}}), text("assistant", "")},
       false},
  };
  for (const auto& value : values) {
    EXPECT_EQ(ChatCompletionRequest::decode(value.encode()), value) << value.encode();
    // This second trip skips the text, so if only the check above fails, the fault lies in writing
    // or parsing JSON and not in the mapping of members.
    EXPECT_EQ(ChatCompletionRequest::fromJson(value.toJson()), value);
  }
}

}  // namespace
}  // namespace velkora
