/*
 * Covers two ways of keeping credentials out of text. redactCredentials recognises a value by the
 * field name in front of it, while SecretValues looks for values it was given beforehand, whatever
 * encoding they appear in. BedrockError joins the two: building an error redacts by field name,
 * and withoutValues then gives an error with the known values replaced in type and message.
 * Several cases hold text that must come back unchanged, so redacting too much fails as well.
 */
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
  // Where a value ends depends on its field. Authorization swallows the rest of the line, commas
  // included, while a bare Credential= stops at the comma, a query parameter at the ampersand and
  // a JSON string at its closing quote. The accessKeyId member stays readable. A longer name that
  // merely ends in "signature" does not count, nor does a field with nothing after it.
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
  // The line break inside the quoted text ends the token, so the closing apostrophe is not part of
  // the value.
  const BedrockError error(403, "InvalidSignatureException",
                           "The Canonical String for this request should have been\n"
                           "'x-amz-security-token:SECRET-TOKEN\n'");
  EXPECT_THAT(error.what(), Not(HasSubstr("SECRET-TOKEN")));
  EXPECT_THAT(error.message(), Not(HasSubstr("SECRET-TOKEN")));
  // The field name has to survive, which shows that the value was replaced and the line not simply
  // dropped.
  EXPECT_THAT(error.what(), HasSubstr("x-amz-security-token:[redacted]"));
  EXPECT_EQ(error.type(), "InvalidSignatureException");
  // Errors made by the transport factory go through the same redaction as those built from a
  // response.
  EXPECT_THAT(BedrockError::transport("Authorization: Bearer KEY").what(), Not(HasSubstr("KEY")));
}

// The values a request was sent with, in every shape something on the way may echo them.
TEST(CredentialRedactionTest, SecretValuesAreReplacedInAnyEncoding) {
  // The first value holds a slash, a plus and equals signs, the characters that percent-encoding
  // and JSON escaping rewrite.
  SecretValues secrets;
  secrets.add("IQhUf0SsV2zmX1Co/DPRUB+tau==");  // a session token
  secrets.add("wJiejBTlvKCXP/J8GAMUQ");         // a secret access key
  secrets.add("ABSKshortish");                  // an API key
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"x-amz-security-token:\nIQhUf0SsV2zmX1Co/DPRUB+tau==\nnext",
       "x-amz-security-token:\n[redacted]\nnext"},
      {"x-amz-security-token:\nIQhUf0SsV2zmX1Co/DPRUB+tau==", "x-amz-security-token:\n[redacted]"},
      {"{'X-Amz-Security-Token': 'IQhUf0SsV2zmX1Co/DPRUB+tau=='}",
       "{'X-Amz-Security-Token': '[redacted]'}"},
      {"The security token IQhUf0SsV2zmX1Co/DPRUB+tau== has expired",
       "The security token [redacted] has expired"},
      {"<SessionToken>IQhUf0SsV2zmX1Co/DPRUB+tau==</SessionToken>",
       "<SessionToken>[redacted]</SessionToken>"},
      // Percent-encoded, upper-case, lower-case or mixed hex, every byte or only some.
      {"X-Amz-Security-Token%3DIQoJb3JpZ2luX2Vj%2FTOKEN%2Babc%3D%3D&x=1",
       "X-Amz-Security-Token%3D[redacted]&x=1"},
      {"t=IQoJb3JpZ2luX2Vj%2fTOKEN%2babc%3d%3d", "t=[redacted]"},
      {"t=%49%51oJb3JpZ2luX2Vj%2FTOKEN+abc%3d=", "t=[redacted]"},
      // JSON-escaped: "\/", "\uXXXX" in either case, and escaped once more.
      {R"({"t":"IQoJb3JpZ2luX2Vj\/TOKEN\u002babc\u003D\u003d"})", R"({"t":"[redacted]"})"},
      {R"({\"t\":\"IQoJb3JpZ2luX2Vj\\\/TOKEN+abc==\"})", R"({\"t\":\"[redacted]\"})"},
      {R"(IQoJb3JpZ2luX2Vj\\u002FTOKEN+abc==)", "[redacted]"},
      {"wJiejBTlvKCXP/J8GAMUQ and ABSKshortish", "[redacted] and [redacted]"},
      {"authorization:\nBearer ABSKshortish", "authorization:\nBearer [redacted]"},
      // Parts of a value, or the value changed, are not it.
      {"IQoJb3JpZ2luX2Vj/TOKEN", "IQoJb3JpZ2luX2Vj/TOKEN"},
      // Letters in another case are still the value (an exception name is capitalised).
      {"iqojb3jpz2lux2vj/token+abc==", "[redacted]"},
      {"IQoJb3JpZ2luX2Vj%2GTOKEN+abc==", "IQoJb3JpZ2luX2Vj%2GTOKEN+abc=="},
      {"IQoJb3JpZ2luX2Vj\\u002TOKEN+abc==", "IQoJb3JpZ2luX2Vj\\u002TOKEN+abc=="},
      {"ends in a backslash \\", "ends in a backslash \\"},
      {"ends in a percent %", "ends in a percent %"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secrets.redact(c.text), c.expected) << c.text;
  }
}

TEST(CredentialRedactionTest, EmptyAndShortValuesAreNotLookedFor) {
  SecretValues secrets;
  secrets.add("");
  // One character short of the minimum is ignored just like the empty value, so empty() still
  // holds after both calls.
  secrets.add(std::string(SecretValues::kMinimumLength - 1, 'a'));
  EXPECT_TRUE(secrets.empty());
  EXPECT_EQ(secrets.redact("aaaaaaa aaaa"), "aaaaaaa aaaa");
  secrets.add(std::string(SecretValues::kMinimumLength, 'a'));
  // Seven letters stay and eight are replaced, which fits a minimum length of 8.
  EXPECT_EQ(secrets.redact("aaaaaaa aaaaaaaa!"), "aaaaaaa [redacted]!");
}

// A token that holds the secret key is replaced whole, not around the key.
TEST(CredentialRedactionTest, ALongerValueIsReplacedBeforeOneItHolds) {
  SecretValues secrets;
  // The shorter value is added first, so the order of adding cannot be what makes the longer one
  // win. Replacing the short one first would leave "prefix-[redacted]-suffix" behind.
  secrets.add("SECRETKEY1");
  secrets.add("prefix-SECRETKEY1-suffix");
  // The outer brackets belong to the text, hence the doubled ones in the result.
  EXPECT_EQ(secrets.redact("[prefix-SECRETKEY1-suffix] SECRETKEY1"), "[[redacted]] [redacted]");
}

TEST(CredentialRedactionTest, BedrockErrorsLoseTheValuesInTypeAndMessage) {
  SecretValues secrets;
  secrets.add("FwoGZXIvYXdzEXAMPLETOKEN/+=");
  // The token stands in for the error type too, since both type and message can come from the
  // response.
  const BedrockError error =
      BedrockError(403, "FwoGZXIvYXdzEXAMPLETOKEN/+=",
                   "The security token FwoGZXIvYXdzEXAMPLETOKEN/+= has expired")
          .withoutValues(secrets);
  EXPECT_EQ(error.type(), "[redacted]");
  EXPECT_EQ(error.message(), "The security token [redacted] has expired");
  // what() joins type and message with a colon, so a value left in either would show up here.
  EXPECT_STREQ(error.what(), "[redacted]: The security token [redacted] has expired");
  EXPECT_EQ(error.status(), 403);
  // The category must survive the copy, or a timeout would no longer be recognisable as one after
  // redaction.
  EXPECT_EQ(BedrockError::timeout("late").withoutValues(secrets).category(),
            BedrockError::Category::timeout);
  // The field names are redacted in the type as in the message.
  EXPECT_EQ(BedrockError(400, "x-amz-security-token=tok", "m").type(),
            "x-amz-security-token=[redacted]");
}

}  // namespace
}  // namespace velkora::bedrock
