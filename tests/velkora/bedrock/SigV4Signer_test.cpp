/*
 * Checks AWS Signature Version 4 signing against fixed signatures, first step by step and then
 * through signRequest, which writes the signing headers into the request it is given. Small
 * helpers build a request, read a header back and cut out the signature. The time is passed in, so
 * the same input gives the same signature on any day. Later tests sign one request repeatedly, pin
 * down which headers are signed, and compare the signing key cache with a separate derivation
 * before using it from several threads.
 */
#include "velkora/bedrock/SigV4Signer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velkora/bedrock/CanonicalRequest.h"
#include "velkora/bedrock/Sha256.h"
#include "velkora/bedrock/SigningKeyCache.h"

namespace velkora::bedrock {
namespace {

using halvex::net::HttpHeaders;
using halvex::net::HttpRequest;
using std::chrono::sys_days;

// Holds no session token; a test that needs one copies this and sets sessionToken on the copy.
const AwsCredentials kCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                  std::nullopt, std::nullopt};
constexpr std::string_view kToken = "FwoGZXIvYXdzEXAMPLETOKEN//////////wEaDEXAMPLE";
constexpr std::string_view kBody =
    R"({"messages":[{"role":"user","content":[{"text":"Hello"}]}],"inferenceConfig":{"maxTokens":64}})";
// The same JSON as kBody with spaces added. The signature covers a hash of the body's bytes, so
// equal JSON with other spacing signs differently.
constexpr std::string_view kSpacedBody =
    R"({"messages": [{"role": "user", "content": [{"text": "Hello"}]}], "inferenceConfig": {"maxTokens": 64}})";
constexpr std::string_view kRuntime = "https://bedrock-runtime.us-east-1.amazonaws.com";
// The slash inside the ARN is written %2F, which keeps the whole ARN in one path segment. Decoding
// it before signing would change the path and with it the signature.
constexpr std::string_view kArnPath =
    "/model/arn%3Aaws%3Abedrock%3Aus-east-1%3A123456789012%3Ainference-profile%2Fus.anthropic."
    "claude-3-5-sonnet-20241022-v2%3A0/converse";

// sys_days counts in UTC, so this is noon UTC whatever the machine's time zone, and the signer
// must print it as 20250115T120000Z.
std::chrono::system_clock::time_point at2025_01_15_120000() {
  return sys_days{std::chrono::year{2025} / 1 / 15} + std::chrono::hours{12};
}

// Names are compared exactly, so asking for "X-Amz-Date" also pins the spelling that the signer
// writes. A repeated name marks the test as failed but lets it go on with the later value. A
// missing header gives nullopt, which keeps it apart from one with an empty value.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers) {
    if (n == name) {
      EXPECT_FALSE(found.has_value()) << "header sent twice: " << name;
      found = v;
    }
  }
  return found;
}

HttpRequest bedrockPost(std::string url, std::string_view body = kBody) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(body);
  return request;
}

// Skips the 10 characters of "Signature=" and takes the rest, which relies on the signature being
// the last field. With no Authorization header or no such field the result is empty, so the
// comparison with a digest fails without an exception.
std::string signatureIn(const HttpRequest& request) {
  const auto authorization = headerValue(request.headers, "Authorization").value_or("");
  const auto at = authorization.find("Signature=");
  return at == std::string::npos ? "" : authorization.substr(at + 10);
}

// Fixes the intermediate values in turn: body hash, canonical text and its hash, string to sign,
// key, then the finished headers. When signing breaks, the first failing check shows the step that
// went wrong.
TEST(SigV4SignerTest, ConversePostMatchesTheReferenceStepByStep) {
  const std::string path = "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse";
  EXPECT_EQ(sha256Hex(kBody), "f5b802cc64a01910fd197a46e9e959f3a5795f7728fa5710fb28f1ec3019f545");

  const auto canonical = canonicalRequest("POST", path, "",
                                          {{"Content-Type", "application/json"},
                                           {"host", "bedrock-runtime.us-east-1.amazonaws.com"},
                                           {"X-Amz-Date", "20250115T120000Z"}},
                                          sha256Hex(kBody));
  // The path goes in with %3A and comes out with %253A, because the percent sign is itself
  // encoded. The empty line after the path is the empty query, and the one after x-amz-date closes
  // the header block. Header names come out in lower case, and the body hash ends the text without
  // a line feed.
  EXPECT_EQ(canonical.text,
            "POST\n"
            "/model/anthropic.claude-3-haiku-20240307-v1%253A0/converse\n"
            "\n"
            "content-type:application/json\n"
            "host:bedrock-runtime.us-east-1.amazonaws.com\n"
            "x-amz-date:20250115T120000Z\n"
            "\n"
            "content-type;host;x-amz-date\n"
            "f5b802cc64a01910fd197a46e9e959f3a5795f7728fa5710fb28f1ec3019f545");
  EXPECT_EQ(canonical.signedHeaders, "content-type;host;x-amz-date");
  EXPECT_EQ(sha256Hex(canonical.text),
            "737104209ed062a1306e7c4dbd8c74dac9720a8fd4fa24098a860e191bcea01d");

  const auto scope = credentialScope("20250115", "us-east-1", "bedrock");
  // The last line is the hash of the canonical text checked just above, so the two constants must
  // change together.
  EXPECT_EQ(stringToSign("20250115T120000Z", scope, canonical.text),
            "AWS4-HMAC-SHA256\n20250115T120000Z\n20250115/us-east-1/bedrock/aws4_request\n"
            "737104209ed062a1306e7c4dbd8c74dac9720a8fd4fa24098a860e191bcea01d");

  const auto key = signingKey(kCredentials.secretAccessKey, "20250115", "us-east-1", "bedrock");
  std::string keyHex;
  // The key is raw bytes. Reading them as unsigned char keeps the table index within 0 to 15: the
  // second byte, 0xed, gives 14 and 13 and so "ed". As a signed char it would be negative, and so
  // would the index.
  for (unsigned char c : key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    keyHex += kDigits[c >> 4];
    keyHex += kDigits[c & 15];
  }
  EXPECT_EQ(keyHex, "37edfb24f5de86dab7e5ace2798293a9db6342415fcd636d42c7a7199dbe6188");

  HttpRequest request = bedrockPost(std::string(kRuntime) + path);
  // The same result again in one call: host and path now have to be taken from request.url, and
  // both date forms from the time given.
  signRequest(request, kCredentials, "us-east-1", "bedrock", at2025_01_15_120000());
  EXPECT_EQ(headerValue(request.headers, "X-Amz-Date"), "20250115T120000Z");
  EXPECT_EQ(headerValue(request.headers, "X-Amz-Security-Token"), std::nullopt);
  EXPECT_EQ(headerValue(request.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250115/us-east-1/bedrock/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=b7e826ad1ae7f99f0248255cc7bbcddd9d1fcfa4aa9a84a9670417d17c659773");
  EXPECT_EQ(headerValue(request.headers, "Content-Type"), "application/json");
  EXPECT_EQ(request.body, kBody);
}

// Fixed signatures for combinations of URL, body and token. The plain and streaming calls differ
// only in the end of the path, which is enough to change the signature, so a signature cannot be
// carried over from one to the other.
TEST(SigV4SignerTest, SignaturesMatchTheReferenceVectors) {
  const std::string haiku = "/model/anthropic.claude-3-haiku-20240307-v1%3A0";
  const struct {
    const char* name;
    std::string url;
    std::string_view body;
    bool withToken;
    const char* signature;
  } cases[] = {
      {"stream", std::string(kRuntime) + haiku + "/converse-stream", kBody, false,
       "6d0a88058ab429b0cfb335ace465c9c51f4089e8dfb743098409df512d579233"},
      {"session token", std::string(kRuntime) + haiku + "/converse", kBody, true,
       "98756211ca14862f3ab46be261bb4f627f68fd2de6230a0db4b16839e78a0aac"},
      {"session token, stream", std::string(kRuntime) + haiku + "/converse-stream", kBody, true,
       "1b8f9f7a2c68b8e0d721b1f80b3831abba44346a383e6e796bedd0f79d04cd44"},
      {"local endpoint with a port", "http://127.0.0.1:4010" + haiku + "/converse-stream", kBody,
       false, "24f692e20fb2ea5bf4c4eb68f8dd33dee180576fe1dbd1e94f9a5c5857346a7e"},
      {"spaced body", std::string(kRuntime) + haiku + "/converse", kSpacedBody, false,
       "e54315be89ad25c070462d398294886f8b62dcda7ff749c9d77f00bb8751d021"},
      {"profile id",
       std::string(kRuntime) + "/model/us.anthropic.claude-sonnet-4-20250514-v1%3A0/converse",
       kSpacedBody, false, "dc855c637ae4c910070206c157294985f4da032a24af83046481c7192c80ea00"},
      {"ARN with an encoded slash", std::string(kRuntime) + std::string(kArnPath), kSpacedBody,
       false, "1c4e55c54f54533f8e8137d796959cf28d0c70b710d7eee6eb6ee00adfbd70f5"},
  };
  // A copy with a token, so that the cases without one can go on using kCredentials as it is.
  AwsCredentials withToken = kCredentials;
  withToken.sessionToken = std::string(kToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = bedrockPost(c.url, c.body);
    signRequest(request, c.withToken ? withToken : kCredentials, "us-east-1", "bedrock",
                at2025_01_15_120000());
    EXPECT_EQ(signatureIn(request), c.signature);
    EXPECT_EQ(headerValue(request.headers, "X-Amz-Security-Token"),
              c.withToken ? std::optional<std::string>(kToken) : std::nullopt);
    // The comma at the end of each text closes the list, so one more signed header would fail the
    // check. With a token, x-amz-date is followed by a semicolon and the token's name instead.
    EXPECT_THAT(headerValue(request.headers, "Authorization").value_or(""),
                testing::HasSubstr(
                    c.withToken ? "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token,"
                                : "SignedHeaders=content-type;host;x-amz-date,"));
  }
}

// There is no body and no Content-Type, so the signed list shrinks to host and x-amz-date. A
// service other than bedrock and a date in 2015 show that the scope is built from the arguments.
TEST(SigV4SignerTest, GenericGetMatchesThePublicSuite) {
  HttpRequest request;
  request.method = "GET";
  request.url = "https://example.amazonaws.com/";
  signRequest(request, kCredentials, "us-east-1", "service",
              sys_days{std::chrono::year{2015} / 8 / 30} + std::chrono::hours{12} +
                  std::chrono::minutes{36});
  EXPECT_EQ(headerValue(request.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

// Signs one request object three times. signRequest must replace the headers it wrote earlier: a
// second date or a leftover token would go out beside a signature made without it.
TEST(SigV4SignerTest, SigningAgainReplacesTheEarlierSignature) {
  AwsCredentials withToken = kCredentials;
  withToken.sessionToken = "old-token";
  HttpRequest request = bedrockPost(std::string(kRuntime) +
                                    "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse");
  signRequest(request, withToken, "us-east-1", "bedrock", at2025_01_15_120000());
  // A retry with fresh, permanent credentials: the old token must not linger.
  signRequest(request, kCredentials, "us-east-1", "bedrock", at2025_01_15_120000());
  // Content-Type from bedrockPost, plus Host, X-Amz-Date and Authorization. A fifth header would
  // be the old token or a duplicate.
  EXPECT_EQ(request.headers.size(), 4u);
  EXPECT_EQ(headerValue(request.headers, "Host"), "bedrock-runtime.us-east-1.amazonaws.com");
  EXPECT_EQ(headerValue(request.headers, "X-Amz-Security-Token"), std::nullopt);
  EXPECT_EQ(signatureIn(request),
            "b7e826ad1ae7f99f0248255cc7bbcddd9d1fcfa4aa9a84a9670417d17c659773");
  // Signing later refreshes the date and therefore the signature.
  signRequest(request, kCredentials, "us-east-1", "bedrock",
              at2025_01_15_120000() + std::chrono::seconds(90));
  // 90 seconds after 12:00:00 is 12:01:30.
  EXPECT_EQ(headerValue(request.headers, "X-Amz-Date"), "20250115T120130Z");
  EXPECT_NE(signatureIn(request),
            "b7e826ad1ae7f99f0248255cc7bbcddd9d1fcfa4aa9a84a9670417d17c659773");
}

TEST(SigV4SignerTest, OnlyHostContentTypeAndAmzHeadersAreSigned) {
  // The URL mixes upper and lower case and spells out 443, the default port of https. The host
  // that gets signed is in lower case and has no port.
  HttpRequest request = bedrockPost("https://Bedrock-Runtime.US-EAST-1.amazonaws.com:443/x");
  request.headers.emplace_back("User-Agent", "velkora/1.0");
  request.headers.emplace_back("Content-Length", "94");
  request.headers.emplace_back("X-Amz-Target", "  a   b  ");
  // Begins with amz-, not x-amz-, so it stays out of the signed list, as do User-Agent and
  // Content-Length.
  request.headers.emplace_back("amz-sdk-request", "attempt=1");
  // The scope takes its region from this argument; the host name still says us-east-1.
  signRequest(request, kCredentials, "us-west-2", "bedrock", at2025_01_15_120000());
  const auto authorization = headerValue(request.headers, "Authorization").value_or("");
  EXPECT_THAT(authorization, testing::HasSubstr("/20250115/us-west-2/bedrock/aws4_request,"));
  EXPECT_THAT(authorization,
              testing::HasSubstr("SignedHeaders=content-type;host;x-amz-date;x-amz-target,"));

  // The same signature comes out of the verifier's pieces with the folded value and
  // the default port left out of the host.
  const auto canonical = canonicalRequest("POST", "/x", "",
                                          {{"content-type", "application/json"},
                                           {"host", "bedrock-runtime.us-east-1.amazonaws.com"},
                                           {"x-amz-date", "20250115T120000Z"},
                                           {"x-amz-target", "a b"}},
                                          sha256Hex(kBody));
  const auto expected = signatureOf(
      signingKey(kCredentials.secretAccessKey, "20250115", "us-west-2", "bedrock"),
      stringToSign("20250115T120000Z", credentialScope("20250115", "us-west-2", "bedrock"),
                   canonical.text));
  EXPECT_EQ(signatureIn(request), expected);
}

// The derivation done independently, with the crypto library's own HMAC.
std::string referenceSigningKey(const std::string& secret, std::string_view date,
                                std::string_view region, std::string_view service) {
  // The result is built with an explicit length, since a digest may contain zero bytes that would
  // cut a C string short.
  const auto hmac = [](std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
  };
  // Works from the inside out: each digest becomes the key of the next step, over the date, the
  // region, the service and the fixed ending. The string views point into temporaries, which live
  // until the whole return expression has been evaluated.
  return hmac(hmac(hmac(hmac("AWS4" + secret, date), region), service), "aws4_request");
}

// A cached key may be returned only if secret, date, region and service all match. Each case after
// the first changes just one of them, so a cache that left one out of its comparison would hand
// back a wrong key.
TEST(SigV4SignerTest, CachedSigningKeysFollowEveryInput) {
  const std::string secret = kCredentials.secretAccessKey;
  // Two cases sit at the edges of HMAC. SHA-256 works on 64-byte blocks and a longer HMAC key is
  // hashed first: "AWS4" and 100 letters make 104 bytes and take that path. The empty secret still
  // leaves the four bytes "AWS4" as the key.
  const struct {
    const char* name;
    std::string secret;
    const char* date;
    const char* region;
    const char* service;
  } cases[] = {
      {"first", secret, "20250115", "us-east-1", "bedrock"},
      {"refreshed secret", "AnotherSecretKeyOfTheSameLength/EXAMPLEKY", "20250115", "us-east-1",
       "bedrock"},
      {"secret differing in its last byte", secret.substr(0, secret.size() - 1) + "X", "20250115",
       "us-east-1", "bedrock"},
      {"secret one byte longer", secret + "Y", "20250115", "us-east-1", "bedrock"},
      {"next day", secret, "20250116", "us-east-1", "bedrock"},
      {"other region", secret, "20250115", "us-west-2", "bedrock"},
      {"other service", secret, "20250115", "us-east-1", "sts"},
      {"secret longer than a hash block", std::string(100, 'k'), "20250115", "us-east-1",
       "bedrock"},
      {"empty secret", "", "20250115", "us-east-1", "bedrock"},
  };
  std::set<std::string> keys;
  // Twice round, with more cases than the cache holds: keys are found, replaced and
  // derived again in turn.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string expected = referenceSigningKey(c.secret, c.date, c.region, c.service);
      EXPECT_EQ(signingKey(c.secret, c.date, c.region, c.service), expected);
      // Asked twice in a row, so that the second call can be met from the cache: a stored key must
      // equal a derived one.
      EXPECT_EQ(cachedSigningKey(c.secret, c.date, c.region, c.service), expected);
      EXPECT_EQ(cachedSigningKey(c.secret, c.date, c.region, c.service), expected);
      // Checked in the first round only, since in the second the set already holds the keys and
      // insert would report false. Distinct keys matter because a mix-up between two cases with
      // equal keys would go unseen.
      if (round == 0) {
        EXPECT_TRUE(keys.insert(expected).second) << "the same key twice";
      }

      // A whole request signed through the cache equals the step-by-step signature.
      AwsCredentials credentials = kCredentials;
      credentials.secretAccessKey = c.secret;
      // Builds the day from the last digit of the date: '5' gives 5 + 10 = 15, and '6' gives 16.
      // That holds for 20250110 to 20250119, so a new case needs a date in that range.
      const auto day = sys_days{std::chrono::year{2025} / 1 / (c.date[7] - '0' + 10)};
      // The host stays the same in the case with another region, so there the region reaches the
      // signature through the scope and the key alone.
      HttpRequest request = bedrockPost(std::string(kRuntime) + "/model/m/converse");
      signRequest(request, credentials, c.region, c.service, day + std::chrono::hours{12});
      const auto canonical = canonicalRequest("POST", "/model/m/converse", "",
                                              {{"content-type", "application/json"},
                                               {"host", "bedrock-runtime.us-east-1.amazonaws.com"},
                                               {"x-amz-date", std::string(c.date) + "T120000Z"}},
                                              sha256Hex(kBody));
      // The expected side uses the separately derived key, so a wrong key from the cache would
      // show in the finished signature too.
      EXPECT_EQ(signatureIn(request),
                signatureOf(expected, stringToSign(std::string(c.date) + "T120000Z",
                                                   credentialScope(c.date, c.region, c.service),
                                                   canonical.text)));
    }
  }
}

TEST(SigV4SignerTest, ThreadsSigningAtOnceAgree) {
  const std::string path = "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse";
  // One slot per thread, sized before the threads start. Each thread writes its own element only,
  // so no lock is needed as long as the vector is not resized meanwhile.
  std::vector<std::string> signatures(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < signatures.size(); ++t) {
    // The index is captured by value, because the loop goes on changing its own t while the
    // threads run.
    threads.emplace_back([&, t] {
      AwsCredentials other = kCredentials;
      // The secret differs from thread to thread, so a key that crossed over from another thread
      // would change the signature.
      other.secretAccessKey = "other secret " + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        HttpRequest request = bedrockPost(std::string(kRuntime) + path);
        // Alternating with a credential of the thread's own keeps its cache turning over.
        signRequest(request, i % 2 ? other : kCredentials, "us-east-1", "bedrock",
                    at2025_01_15_120000());
        // Even rounds sign with kCredentials. Each overwrites the slot, so the value compared at
        // the end comes from i = 48, after many changes of key.
        if (i % 2 == 0) signatures[t] = signatureIn(request);
      }
    });
  }
  // Joining comes first: until a thread has ended, its slot may still be written.
  for (auto& thread : threads) thread.join();
  for (const auto& signature : signatures) {
    EXPECT_EQ(signature, "b7e826ad1ae7f99f0248255cc7bbcddd9d1fcfa4aa9a84a9670417d17c659773");
  }
}

}  // namespace
}  // namespace velkora::bedrock
