#include "velkora/bedrock/CredentialRedaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velkora/bedrock/BedrockError.h"

namespace velkora::bedrock {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(CredentialRedactionTest, CredentialValuesAreReplacedAndTheRestKept) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // A canonical request as a refused signature's message quotes it.
      {"host:bedrock-runtime.us-east-1.amazonaws.com\nx-amz-date:20260101T000000Z\n"
       "x-amz-security-token:IQoJb3JpZ2luX2VjE+/token==\n\nhost;x-amz-date",
       "host:bedrock-runtime.us-east-1.amazonaws.com\nx-amz-date:20260101T000000Z\n"
       "x-amz-security-token:[redacted]\n\nhost;x-amz-date"},
      {"X-Amz-Security-Token: FwoGZXIvYXdzE|next", "X-Amz-Security-Token: [redacted]|next"},
      {"Authorization: AWS4-HMAC-SHA256 Credential=AKIAEXAMPLE/20260101/us-east-1/bedrock/"
       "aws4_request, SignedHeaders=host, Signature=0123abcd\nnext line",
       "Authorization: [redacted]\nnext line"},
      {"authorization:Bearer bedrock-api-key-123", "authorization:[redacted]"},
      {"Credential=AKIAEXAMPLE/20260101/us-east-1/bedrock/aws4_request, SignedHeaders=host, "
       "Signature=0123abcd",
       "Credential=[redacted], SignedHeaders=host, Signature=[redacted]"},
      {"?X-Amz-Credential=AKIA%2F2026&X-Amz-Signature=beef&X-Amz-Security-Token=tok&x=1",
       "?X-Amz-Credential=[redacted]&X-Amz-Signature=[redacted]&X-Amz-Security-Token=[redacted]"
       "&x=1"},
      {R"({"sessionToken":"abc","secretAccessKey": "def","accessKeyId":"AKIA"})",
       R"({"sessionToken":"[redacted]","secretAccessKey": "[redacted]","accessKeyId":"AKIA"})"},
      {"aws_session_token = tok\naws_secret_access_key=key",
       "aws_session_token = [redacted]\naws_secret_access_key=[redacted]"},
      // No credential: kept as it is.
      {"The request signature we calculated does not match the signature you provided.",
       "The request signature we calculated does not match the signature you provided."},
      {"InvalidSignatureException: Signature expired",
       "InvalidSignatureException: Signature expired"},
      {"MySignature=kept, signatures=kept, x-signature=kept",
       "MySignature=kept, signatures=kept, x-signature=kept"},
      {"Signature=", "Signature="},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactCredentials(c.text), c.expected) << c.text;
  }
}

TEST(CredentialRedactionTest, BedrockErrorsNeverCarryTheValues) {
  const BedrockError error(403, "InvalidSignatureException",
                           "The Canonical String for this request should have been\n"
                           "'x-amz-security-token:SECRET-TOKEN\n'");
  EXPECT_THAT(error.what(), Not(HasSubstr("SECRET-TOKEN")));
  EXPECT_THAT(error.message(), Not(HasSubstr("SECRET-TOKEN")));
  EXPECT_THAT(error.what(), HasSubstr("x-amz-security-token:[redacted]"));
  EXPECT_EQ(error.type(), "InvalidSignatureException");
  EXPECT_THAT(BedrockError::transport("Authorization: Bearer KEY").what(), Not(HasSubstr("KEY")));
}

}  // namespace
}  // namespace velkora::bedrock
