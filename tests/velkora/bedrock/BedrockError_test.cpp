/*
 * Checks how a failure from Bedrock becomes a BedrockError, whether it arrives as an HTTP answer
 * with a status or as an event stream frame without one. The factories find a type and a message
 * in headers or body, and the constructor takes the same parts directly. Text, category and
 * retryability are then derived from those parts, so the tables state the parts and what must
 * follow from them. Frames are either decoded from hex bytes or built by hand as
 * EventStreamMessage values.
 */
#include "velkora/bedrock/BedrockError.h"

#include <gtest/gtest.h>

#include <string>

#include "velkora/bedrock/EventStream.h"

namespace velkora::bedrock {
namespace {

using halvex::net::HttpResponse;

// Two hex digits make one byte: "7b" goes through std::stoi as 123 and becomes '{'. An odd last
// digit is dropped, and a pair such as "zz" makes std::stoi throw.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(BedrockErrorTest, ErrorAnswersGiveTypeAndMessage) {
  struct Case {
    const char* name;
    HttpResponse response;
    const char* type;
    const char* message;
  };
  // The type is cut out of longer forms: what follows the first ':' is dropped, and so is what
  // precedes '#', so "a.b#InternalServerException" gives "InternalServerException". Where no type
  // is found it stays empty, while the message falls back to a header and at last to the status's
  // reason phrase.
  const Case cases[] = {
      {"type header with its namespace",
       {400,
        {{"x-amzn-ErrorType",
          "ValidationException:http://internal.amazon.com/coral/com.amazon.bedrock/"}},
        R"({"message":"The provided model identifier is invalid."})"},
       "ValidationException",
       "The provided model identifier is invalid."},
      {"type header name in other case, shape-id form",
       {429,
        {{"X-Amzn-Errortype", "com.amazon.coral#ThrottlingException"}},
        R"({"Message":"Too many requests"})"},
       "ThrottlingException",
       "Too many requests"},
      {"type in the body code",
       {403, {}, R"({"code":"AccessDeniedException","message":"No access"})"},
       "AccessDeniedException",
       "No access"},
      {"type in the body __type",
       {500, {}, R"({"__type":"a.b#InternalServerException","message":"oops"})"},
       "InternalServerException",
       "oops"},
      {"message only in a header",
       {403, {{"x-amzn-ErrorMessage", "Bearer key expired"}}, "{}"},
       "",
       "Bearer key expired"},
      {"nothing but a status", {503, {}, "<html>busy</html>"}, "", "Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BedrockError error = BedrockError::fromHttpResponse(c.response);
    EXPECT_EQ(error.status(), c.response.status);
    EXPECT_EQ(error.type(), c.type);
    EXPECT_EQ(error.message(), c.message);
  }
}

TEST(BedrockErrorTest, TextIsTypeColonMessage) {
  EXPECT_STREQ(BedrockError(429, "ThrottlingException", "Too many requests").what(),
               "ThrottlingException: Too many requests");
  // The separator appears when both parts are present, so a missing type or message leaves no
  // stray colon or space.
  EXPECT_STREQ(BedrockError(std::nullopt, "", "Could not connect").what(), "Could not connect");
  EXPECT_STREQ(BedrockError(500, "InternalServerException", "").what(), "InternalServerException");
}

TEST(BedrockErrorTest, CategoryAndRetryability) {
  struct Case {
    std::optional<int> status;
    const char* type;
    BedrockError::Category category;
    bool retryable;
  };
  using C = BedrockError::Category;
  // Either part can decide: 429 makes ModelNotReadyException throttling, and the name
  // ThrottlingException does so without a status. With an empty type, 502 and 504 are retryable by
  // status alone.
  const Case cases[] = {
      {429, "ThrottlingException", C::throttling, true},
      {429, "ModelNotReadyException", C::throttling, true},
      {std::nullopt, "ThrottlingException", C::throttling, true},  // from an exception frame
      {400, "ValidationException", C::validation, false},
      {std::nullopt, "ValidationException", C::validation, false},
      {403, "AccessDeniedException", C::accessDenied, false},
      {403, "ExpiredTokenException", C::accessDenied, false},
      {403, "InvalidSignatureException", C::accessDenied, false},
      {404, "ResourceNotFoundException", C::other, false},
      {424, "ModelErrorException", C::other, false},
      {500, "InternalServerException", C::other, true},
      {std::nullopt, "InternalServerException", C::other, true},
      {std::nullopt, "ServiceUnavailableException", C::other, true},
      {std::nullopt, "ModelStreamErrorException", C::other, false},
      {502, "", C::other, true},
      {504, "", C::other, true},
      {std::nullopt, "", C::other, false},  // a malformed or truncated answer
  };
  for (const Case& c : cases) {
    BedrockError error(c.status, c.type, "m");
    EXPECT_EQ(error.category(), c.category) << c.type << " " << c.status.value_or(0);
    EXPECT_EQ(error.retryable(), c.retryable) << c.type << " " << c.status.value_or(0);
  }
}

TEST(BedrockErrorTest, ExceptionFramesNameTheExceptionInUpperCamel) {
  // The reference throttling exception frame.
  EventStreamDecoder decoder;
  decoder.feed(fromHex(
      "00000090000000618e91a9b70f3a657863657074696f6e2d747970650700137468726f74746c696e674578636570"
      "74696f6e0d3a636f6e74656e742d747970650700106170706c69636174696f6e2f6a736f6e0d3a6d657373616765"
      "2d74797065070009657863657074696f6e7b226d657373616765223a22546f6f206d616e79207265717565737473"
      "227de67f8005"));
  auto frame = decoder.next();
  ASSERT_TRUE(frame.has_value());
  BedrockError error = BedrockError::fromStreamMessage(*frame);
  EXPECT_STREQ(error.what(), "ThrottlingException: Too many requests");
  EXPECT_EQ(error.status(), std::nullopt);
  // With no status to go by, the retry answer has to come from the exception's name.
  EXPECT_TRUE(error.retryable());

  // An "error" frame carries its code and message in headers, so the empty payload must not
  // matter.
  EventStreamMessage generic{{{":message-type", std::string("error")},
                              {":error-code", std::string("InternalFailure")},
                              {":error-message", std::string("Something broke")}},
                             ""};
  EXPECT_STREQ(BedrockError::fromStreamMessage(generic).what(), "InternalFailure: Something broke");

  // A payload that can't be parsed must not hide which exception came: the header's
  // "modelStreamErrorException" still gives the type, with its first letter raised, and some
  // message text is filled in.
  EventStreamMessage notJson{{{":message-type", std::string("exception")},
                              {":exception-type", std::string("modelStreamErrorException")}},
                             "not json"};
  EXPECT_EQ(BedrockError::fromStreamMessage(notJson).type(), "ModelStreamErrorException");
  EXPECT_FALSE(BedrockError::fromStreamMessage(notJson).message().empty());
}

}  // namespace
}  // namespace velkora::bedrock
