/*
 * Takes the credentials provider from configuration text to fetched keys, with files in a
 * temporary folder, shell scripts and local HTTP servers standing in for the services. The base
 * fixture points the AWS variables at that folder; a test writes its profiles, makes a provider by
 * name and runs its coroutine on the fixture's io_context. Two derived fixtures add servers for
 * role assumption and single sign-on, and redirect the service endpoints to them. Some errors come
 * while the provider is made and others when keys are requested, so tests differ in the step they
 * expect to throw. The last two tests need no fixture and check helpers for paths and lifetimes.
 */
#include "velkora/bedrock/ProfileCredentialsProvider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "halvex/core/DomainError.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsTime.h"
#include "velkora/bedrock/SigV4Signer.h"
#include "velkora/bedrock/SsoCredentialsProvider.h"
#include "velkora/bedrock/StaticCredentialsProvider.h"

namespace velkora::bedrock {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velkora::testing::FakeHttpReply;
using velkora::testing::FakeHttpRequest;
using velkora::testing::FakeHttpServer;

// A file that can't be opened gives an empty string rather than an error, so a missing run counter
// later reads as zero runs.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file and makes its parent folders first. The default mode keeps it private to
// the owner; scripts pass 0700 instead.
void writeText(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0600)) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed when this statement ends. A script
  // still open for writing could not be executed on Linux.
  std::ofstream(file, std::ios::trunc) << text;
  fs::permissions(file, mode);
}

// Puts in the separators that the ISO parser expects: 20260102T030405Z becomes
// 2026-01-02T03:04:05Z. Index 8 is the T itself, which is why the hour starts at 9. Text that is
// too short or doesn't parse throws.
std::chrono::system_clock::time_point amzDateToTime(const std::string& text) {
  // "YYYYMMDDTHHMMSSZ"
  std::string iso = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + "T" +
                    text.substr(9, 2) + ":" + text.substr(11, 2) + ":" + text.substr(13, 2) + "Z";
  return parseIso8601(iso).value();
}

// Signs the received request again with the expected keys: equal signatures
// mean the client signed exactly what arrived, with those keys.
bool signedWith(const FakeHttpRequest& received, const std::string& baseUrl,
                const AwsCredentials& keys, const std::string& region, const std::string& service) {
  auto date = received.header("X-Amz-Date");
  auto authorization = received.header("Authorization");
  if (!date || !authorization) return false;
  halvex::net::HttpRequest again;
  again.method = received.method;
  again.url = baseUrl + received.target;
  again.body = received.body;
  // Only the content type is carried over. Copying the received Authorization header too would let
  // the loop below find it and compare it with itself.
  for (const auto& [name, value] : received.headers) {
    if (name == "Content-Type" || name == "content-type") again.headers.emplace_back(name, value);
  }
  // The signature covers the timestamp, so the received date is used again; signing with the
  // current time would give a different result for the same keys.
  signRequest(again, keys, region, service, amzDateToTime(*date));
  for (const auto& [name, value] : again.headers) {
    if (name == "Authorization") return value == *authorization;
  }
  return false;
}

// Gives each test its own home folder and event loop. Tests reach the provider through make and
// then fetch or failureCode, which block until the coroutine has finished.
class ProfileCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velkora-credentials-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    // HOME and both file variables point into the temporary folder, so the profiles of the person
    // running the tests are not read.
    env_.set("HOME", home_.c_str());
    env_.set("AWS_CONFIG_FILE", (home_ / ".aws" / "config").c_str());
    env_.set("AWS_SHARED_CREDENTIALS_FILE", (home_ / ".aws" / "credentials").c_str());
  }
  // Drops the fixture's HTTP client first, then lets handlers still queued on the context run
  // before the folder is deleted. The restart is needed because fetch leaves the context stopped,
  // and run would then return at once.
  void TearDown() override {
    http_.reset();
    context_.restart();
    context_.run();
    fs::remove_all(home_);
  }

  void writeConfig(const std::string& text) { writeText(home_ / ".aws" / "config", text); }
  void writeCredentials(const std::string& text) {
    writeText(home_ / ".aws" / "credentials", text);
  }

  // Makes a new provider on each call, so nothing cached carries over. Tests about caching or
  // rereading keep one provider and fetch from it repeatedly.
  std::shared_ptr<AwsCredentialsProvider> make(const std::string& profile) {
    return makeProfileCredentialsProvider(profile, http_);
  }

  // Turns the asynchronous call into a blocking one on the test's thread. The completion handler
  // stores either the error or the value. A provider passed as a temporary, as in
  // fetch(*make("plain")), lives until the full expression ends and so outlasts its coroutine.
  AwsCredentials fetch(AwsCredentialsProvider& provider) {
    std::optional<AwsCredentials> result;
    std::exception_ptr failure;
    asio::co_spawn(context_, provider.credentials(),
                   [&](std::exception_ptr error, AwsCredentials value) {
                     failure = error;
                     if (!error) result = std::move(value);
                     // Without this, run would keep waiting for any other work still pending on
                     // the context, not just for this coroutine.
                     context_.stop();
                   });
    // Clears the stopped state left by the previous fetch; otherwise a second call would return
    // without running the coroutine and read an empty result.
    context_.restart();
    context_.run();
    // Rethrown here, outside the handler, so that the error reaches the test as if the call had
    // been synchronous.
    if (failure) std::rethrow_exception(failure);
    return *result;
  }

  // The DomainError code `provider` fails with, or 0.
  int failureCode(AwsCredentialsProvider& provider, std::string* text = nullptr) {
    // Errors of other types pass through and fail the test. On success `text` is left as it was,
    // so a caller that reuses one string must check the code first.
    try {
      fetch(provider);
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.domain(), kAwsCredentialsDomain);
      if (text) *text = error.what();
      return error.code();
    }
    return 0;
  }

  // An executable script in the test's folder.
  std::string script(const std::string& name, const std::string& body) {
    // Returns an absolute path without spaces, so it can stand unquoted in a credential_process
    // line.
    auto file = home_ / name;
    writeText(file, "#!/bin/sh\n" + body, fs::perms(0700));
    return file.string();
  }

  ::velkora::testing::ScopedEnvironment env_{
      {"AWS_ACCESS_KEY_ID", nullptr}, {"AWS_SECRET_ACCESS_KEY", nullptr},
      {"AWS_SESSION_TOKEN", nullptr}, {"AWS_PROFILE", nullptr},
      {"AWS_REGION", nullptr},        {"AWS_DEFAULT_REGION", nullptr},
      {"AWS_ENDPOINT_URL", nullptr},  {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", nullptr}};
  fs::path home_;
  asio::io_context context_;
  // Built from the executor of context_, so context_ has to stay declared above it: members are
  // constructed in declaration order and destroyed in reverse.
  std::shared_ptr<halvex::net::HttpClient> http_ =
      halvex::net::HttpClient::make(context_.get_executor());
};

TEST_F(ProfileCredentialsTest, StaticKeysWithAndWithoutSessionToken) {
  writeCredentials(
      "[plain]\naws_access_key_id = AKIDPLAIN\naws_secret_access_key = plainsecret\n"
      "[temporary]\naws_access_key_id = ASIATEMP\naws_secret_access_key = tempsecret\n"
      "aws_session_token = temptoken\n");
  auto plain = fetch(*make("plain"));
  EXPECT_EQ(plain.accessKeyId, "AKIDPLAIN");
  EXPECT_EQ(plain.secretAccessKey, "plainsecret");
  // A profile without a session token must give no value at all, which is different from an empty
  // token.
  EXPECT_EQ(plain.sessionToken, std::nullopt);
  auto temporary = fetch(*make("temporary"));
  EXPECT_EQ(temporary.sessionToken, "temptoken");
}

TEST_F(ProfileCredentialsTest, MakingTheProviderChecksTheProfileOffline) {
  struct Case {
    std::string config;
    std::string profile;
    AwsCredentialError code;
    // Text expected in an error thrown by make. The last case gets past make and fails in fetch,
    // where just the code is compared, so its text is empty.
    const char* says;
  };
  const Case cases[] = {
      {"", "dev", AwsCredentialError::profileNotFound, "neither file exists"},
      {"[profile other]\nregion = us-west-2\n", "dev", AwsCredentialError::profileNotFound,
       "aws configure --profile dev"},
      {"[profile dev]\nregion = us-west-2\nthis line is wrong\n", "dev",
       AwsCredentialError::malformedConfigFile, "line 3"},
      {"[profile dev]\nregion = us-west-2\n", "dev", AwsCredentialError::noCredentialSource,
       "no credentials"},
      {"[profile dev]\ncredential_process = tool 'unclosed\n", "dev",
       AwsCredentialError::credentialProcessFailed, ""},
  };
  for (const auto& c : cases) {
    // Clears the file of the previous case. The first case has no config and this test writes no
    // credentials file, so both are missing there; removing a file that doesn't exist is not an
    // error.
    fs::remove(home_ / ".aws" / "config");
    if (!c.config.empty()) writeConfig(c.config);
    try {
      auto provider = make(c.profile);
      // The command line of a credential_process is only split when it runs.
      std::string text;
      EXPECT_EQ(failureCode(*provider, &text), static_cast<int>(c.code)) << c.config;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.code(), static_cast<int>(c.code)) << c.config;
      EXPECT_THAT(error.what(), HasSubstr(c.says));
    }
  }
}

// The chain reads the variables it is given, not the process's own (all unset here).
TEST_F(ProfileCredentialsTest, DefaultChainReadsTheGivenEnvironment) {
  writeCredentials(
      "[default]\naws_access_key_id = AKIDDEFAULT\naws_secret_access_key = d\n"
      "[picked]\naws_access_key_id = AKIDPICKED\naws_secret_access_key = p\n");
  // Inside this namespace testing:: means velkora::testing, which is why GoogleTest's own names
  // are written with a leading :: or brought in by a using declaration.
  testing::FakeEnv env;
  env.setVariable("AWS_SHARED_CREDENTIALS_FILE", (home_ / ".aws" / "credentials").string());
  env.setVariable("AWS_CONFIG_FILE", (home_ / ".aws" / "config").string());
  env.setVariable("AWS_PROFILE", "picked");
  // Hides the fixture's make. The empty profile name asks for the default chain, and a new
  // provider for each step means it starts from the variables as they are then.
  const auto make = [&] {
    return makeProfileCredentialsProvider("", http_, std::chrono::seconds(1), env);
  };
  EXPECT_EQ(fetch(*make()).accessKeyId, "AKIDPICKED");
  env.setVariable("AWS_ACCESS_KEY_ID", "AKIDFAKEENV");
  env.setVariable("AWS_SECRET_ACCESS_KEY", "f");
  env.setVariable("AWS_SESSION_TOKEN", "ft");
  const auto keys = fetch(*make());
  EXPECT_EQ(keys.accessKeyId, "AKIDFAKEENV");
  EXPECT_EQ(keys.sessionToken, "ft");
  // With the secret empty, the key ID alone doesn't count: the chain moves on to the profile in
  // AWS_PROFILE instead of failing or returning half a pair.
  env.setVariable("AWS_SECRET_ACCESS_KEY", "");
  EXPECT_EQ(fetch(*make()).accessKeyId, "AKIDPICKED") << "an empty key is no key";
  EXPECT_EQ(environmentCredentials(env), std::nullopt);
}

TEST_F(ProfileCredentialsTest, DefaultChainPrefersEnvironmentKeysThenAwsProfileThenDefault) {
  writeCredentials(
      "[default]\naws_access_key_id = AKIDDEFAULT\naws_secret_access_key = d\n"
      "[picked]\naws_access_key_id = AKIDPICKED\naws_secret_access_key = p\n");
  EXPECT_EQ(fetch(*make("")).accessKeyId, "AKIDDEFAULT");
  {
    ::velkora::testing::ScopedEnvironment picked({{"AWS_PROFILE", "picked"}});
    // AWS_PROFILE stays set while the key variables are added below, so the later check shows that
    // environment keys win over it and not just over the default profile.
    EXPECT_EQ(fetch(*make("")).accessKeyId, "AKIDPICKED");
    ::velkora::testing::ScopedEnvironment keys({{"AWS_ACCESS_KEY_ID", "AKIDENV"},
                                                {"AWS_SECRET_ACCESS_KEY", "e"},
                                                {"AWS_SESSION_TOKEN", "t"}});
    auto fromEnvironment = fetch(*make(""));
    EXPECT_EQ(fromEnvironment.accessKeyId, "AKIDENV");
    EXPECT_EQ(fromEnvironment.sessionToken, "t");
    // A profile chosen by name ignores the environment keys.
    EXPECT_EQ(fetch(*make("default")).accessKeyId, "AKIDDEFAULT");
  }
  // The scoped variables have ended with the block above, so removing this file takes away the
  // last source. The error then comes from make itself, before any fetch.
  fs::remove(home_ / ".aws" / "credentials");
  try {
    make("");
    FAIL() << "no error without any credentials";
  } catch (const halvex::DomainError& error) {
    EXPECT_EQ(error.code(), static_cast<int>(AwsCredentialError::noCredentials));
    EXPECT_THAT(error.what(), HasSubstr("aws configure"));
  }
}

TEST_F(ProfileCredentialsTest, ChangedFilesArePickedUpWithoutANewProviderOnceTheRecheckIsDue) {
  struct Case {
    std::chrono::steady_clock::duration recheckAfter;
    const char* expected;
  };
  // Zero: the files are checked on every call. An hour: within it the files are
  // not looked at again, so the provider keeps what it read.
  for (const auto& c :
       {Case{std::chrono::seconds(0), "AKIDNEWKEY"}, Case{std::chrono::hours(1), "AKIDOLD"}}) {
    SCOPED_TRACE(c.expected);
    // Puts the old key back at the start of each case, since the previous round left the new one
    // in the file.
    writeCredentials("[dev]\naws_access_key_id = AKIDOLD\naws_secret_access_key = old\n");
    auto provider = makeProfileCredentialsProvider("dev", http_, c.recheckAfter);
    EXPECT_EQ(fetch(*provider).accessKeyId, "AKIDOLD");
    // The new text is longer than the old, so the file size changes even if both writes fall
    // within one timestamp tick.
    writeCredentials("[dev]\naws_access_key_id = AKIDNEWKEY\naws_secret_access_key = newer\n");
    EXPECT_EQ(fetch(*provider).accessKeyId, c.expected);
  }
}

TEST_F(ProfileCredentialsTest, CredentialProcessIsRunAgainOnlyNearItsExpiry) {
  struct Case {
    std::chrono::minutes validFor;
    int expectedRuns;
  };
  // With 60 minutes left the second fetch uses the first result, giving one run. With 5 minutes
  // left the keys count as nearly expired although still valid, so the tool runs again, giving
  // two.
  for (const Case& c : {Case{std::chrono::minutes(60), 1}, Case{std::chrono::minutes(5), 2}}) {
    auto counter = home_ / ("runs-" + std::to_string(c.validFor.count()));
    auto expiry = formatIso8601(std::chrono::system_clock::now() + c.validFor);
    // The script appends a line to the file named by its first argument, which counts the runs,
    // and prints its second argument as the session token.
    auto tool =
        script("tool-" + std::to_string(c.validFor.count()),
               "echo run >> \"$1\"\n"
               "printf '{\"Version\": 1, \"AccessKeyId\": \"ASIAPROC\", \"SecretAccessKey\": "
               "\"procsecret\", \"SessionToken\": \"%s\", \"Expiration\": \"" +
                   expiry + "\"}' \"$2\"\n");
    // One argument is in single quotes and the other in double quotes with spaces inside. Each
    // must reach the tool as a single argument with its quotes removed, which the token check
    // below confirms.
    writeConfig("[profile proc]\ncredential_process = " + tool + " '" + counter.string() +
                "' \"token with space\"\n");
    auto provider = make("proc");
    auto first = fetch(*provider);
    auto second = fetch(*provider);
    EXPECT_EQ(first.accessKeyId, "ASIAPROC");
    EXPECT_EQ(second.sessionToken, "token with space");
    // Compared with the printed text parsed back, not with the original time point, so precision
    // lost in formatting doesn't matter.
    EXPECT_EQ(second.expiration, parseIso8601(expiry));
    std::string runs = readText(counter);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), c.expectedRuns) << c.validFor.count();
  }
}

TEST_F(ProfileCredentialsTest, FailingCredentialProcessNamesTheProfileNotItsStandardError) {
  auto tool = script("failing", "echo 'session expired: run the login tool' >&2\nexit 4\n");
  auto garbage = script("garbage", "echo 'AccessKeyId=ASIAGARBAGE'\n");
  struct Case {
    std::string command;
    const char* says;
  };
  // The three ways to fail are a non-zero exit, output that isn't JSON and a program that doesn't
  // exist. The message must name the cause without repeating what the tool wrote to either stream,
  // as that could hold keys.
  for (const Case& c : {Case{tool, "exit status 4"}, Case{garbage, "not a JSON object"},
                        Case{(home_ / "missing-tool").string(), "could not be started"}}) {
    writeConfig("[profile proc]\ncredential_process = " + c.command + "\n");
    std::string text;
    EXPECT_EQ(failureCode(*make("proc"), &text),
              static_cast<int>(AwsCredentialError::credentialProcessFailed));
    EXPECT_THAT(text, HasSubstr("credential_process for profile proc failed: "));
    EXPECT_THAT(text, HasSubstr(c.says));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("ASIAGARBAGE")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("session expired")));
  }
}

// Adds a local server that plays STS and three role profiles sharing one source profile. The role
// name in the request decides whether the server grants, denies or echoes the token.
class AssumeRoleTest : public ProfileCredentialsTest {
 protected:
  void SetUp() override {
    // Must run first: it creates home_ and redirects the file paths that the writes below depend
    // on.
    ProfileCredentialsTest::SetUp();
    env_.set("AWS_ENDPOINT_URL_STS", sts_.url().c_str());
    writeCredentials(
        "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = basesecret\n"
        "aws_session_token = basetoken\n");
    // Just the first role has a region and a session name of its own; the test of a successful
    // call looks for both in the request.
    writeConfig(
        "[profile role]\nrole_arn = arn:aws:iam::123456789012:role/BedrockUser\n"
        "source_profile = base\nrole_session_name = my-session\nregion = us-east-2\n"
        "[profile denied]\nrole_arn = arn:aws:iam::123456789012:role/Nope\nsource_profile = "
        "base\n[profile echoed]\nrole_arn = arn:aws:iam::123456789012:role/Echo\n"
        "source_profile = base\n");
  }

  FakeHttpServer sts_{[this](const FakeHttpRequest& request) {
    FakeHttpReply reply;
    // The body is form-encoded, so the slash before the role name arrives as %2F.
    if (request.body.find("role%2FEcho") != std::string::npos) {
      // The source session token echoed in prose, under no field name.
      reply.status = 403;
      reply.body =
          "<ErrorResponse><Error><Code>InvalidClientTokenId</Code><Message>The security "
          "token " +
          request.header("x-amz-security-token").value_or("") +
          " is invalid</Message></Error></ErrorResponse>";
      return reply;
    }
    if (request.body.find("role%2FNope") != std::string::npos) {
      reply.status = 403;
      reply.body =
          "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>User is not "
          "authorized to perform: sts:AssumeRole</Message></Error></ErrorResponse>";
      return reply;
    }
    reply.headers = {{"Content-Type", "text/xml"}};
    // The token is XML-escaped here, so role&amp;token must come out as role&token. The expiry is
    // an hour ahead, far enough for a second fetch to use the cached keys.
    reply.body =
        "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
        "<AssumeRoleResult><Credentials><AccessKeyId>ASIAROLE</AccessKeyId>"
        "<SecretAccessKey>rolesecret</SecretAccessKey><SessionToken>role&amp;token"
        "</SessionToken><Expiration>" +
        formatIso8601(std::chrono::system_clock::now() + std::chrono::hours(1)) +
        "</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>";
    return reply;
  }};
};

TEST_F(AssumeRoleTest, AssumesTheRoleWithSignedSourceKeysAndCachesTheResult) {
  auto provider = make("role");
  auto first = fetch(*provider);
  auto second = fetch(*provider);
  EXPECT_EQ(first.accessKeyId, "ASIAROLE");
  EXPECT_EQ(first.secretAccessKey, "rolesecret");
  EXPECT_EQ(first.sessionToken, "role&token");
  EXPECT_EQ(second.accessKeyId, "ASIAROLE");
  auto requests = sts_.requests();
  // Two fetches but one request shows that the second was answered from the cache. The assertion
  // also guards the index below.
  ASSERT_EQ(requests.size(), 1u);
  const auto& call = requests[0];
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%"
            "2FBedrockUser&RoleSessionName=my-session");
  EXPECT_EQ(call.header("X-Amz-Security-Token"), "basetoken");
  EXPECT_THAT(call.header("Authorization").value_or(""), HasSubstr("/us-east-2/sts/aws4_request"));
  // The signature must come from the source profile's keys, session token included, with the role
  // profile's region.
  EXPECT_TRUE(signedWith(call, sts_.url(),
                         AwsCredentials{"AKIDBASE", "basesecret", "basetoken", {}}, "us-east-2",
                         "sts"));
}

TEST_F(AssumeRoleTest, RefusalCarriesStsCodeAndMessage) {
  std::string text;
  EXPECT_EQ(failureCode(*make("denied"), &text),
            static_cast<int>(AwsCredentialError::assumeRoleFailed));
  EXPECT_THAT(text, HasSubstr("AccessDenied: User is not authorized to perform: sts:AssumeRole"));
  EXPECT_THAT(text, HasSubstr("\"denied\""));

  // The service repeats the source session token in its message. It has to be replaced by value
  // before the message reaches the error, while the rest of the sentence is kept.
  EXPECT_EQ(failureCode(*make("echoed"), &text),
            static_cast<int>(AwsCredentialError::assumeRoleFailed));
  EXPECT_THAT(text, HasSubstr("The security token [redacted] is invalid"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("basetoken")));
}

// Plays both services of a single sign-on: the portal trades a bearer token for role keys, and the
// OIDC server trades a refresh token for a new bearer token. Tests set the starting state by
// writing the login cache file.
class SsoTest : public ProfileCredentialsTest {
 protected:
  void SetUp() override {
    ProfileCredentialsTest::SetUp();
    env_.set("AWS_ENDPOINT_URL_SSO", portal_.url().c_str());
    env_.set("AWS_ENDPOINT_URL_SSO_OIDC", oidc_.url().c_str());
    writeConfig(
        "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\n"
        "sso_role_name = BedrockAccess\nregion = us-west-2\n"
        "[sso-session corp]\nsso_region = us-east-1\nsso_start_url = "
        "https://example.awsapps.com/start\n");
    // Depends on the HOME set by the base SetUp; computed earlier, the path could lie in the real
    // home folder. The session name matches the sso-session section above.
    cacheFile_ = *ssoTokenCachePath(SsoSource{"", "", "", "", std::string("corp")});
  }

  // A negative duration writes a login that has already expired. Without `refreshable` the refresh
  // fields are left out entirely, so an expired token leaves a new login as the only way on.
  void writeToken(std::chrono::system_clock::duration validFor, bool refreshable) {
    boost::json::object cache{
        {"accessToken", "token-1"},
        {"expiresAt", formatIso8601(std::chrono::system_clock::now() + validFor)},
        {"region", "us-east-1"},
        {"startUrl", "https://example.awsapps.com/start"}};
    if (refreshable) {
      cache["refreshToken"] = "refresh-1";
      cache["clientId"] = "client";
      cache["clientSecret"] = "client-secret";
      // Thirty days ahead, so the access token is the only thing close to expiring in the refresh
      // test.
      cache["registrationExpiresAt"] =
          formatIso8601(std::chrono::system_clock::now() + std::chrono::hours(24 * 30));
    }
    writeText(cacheFile_, boost::json::serialize(cache));
  }

  fs::path cacheFile_;
  // Declared before portal_, whose handler reads it, so it is constructed first and outlives the
  // server. It is atomic so that a test can change it while the server may be reading it.
  std::atomic<bool> portalRefuses_{false};
  FakeHttpServer portal_{[this](const FakeHttpRequest& request) {
    FakeHttpReply reply;
    auto token = request.header("x-amz-sso_bearer_token").value_or("");
    if (portalRefuses_ || (token != "token-1" && token != "token-2")) {
      reply.status = 401;
      reply.body = R"({"message":"Session token not found or invalid"})";
      return reply;
    }
    // The portal reports expiry as a number of milliseconds since the epoch, unlike the ISO text
    // used by STS and by credential processes.
    auto expiration =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
            .count();
    // The bearer token is built into the session token, so token-2 gives sso-session-token-2 and a
    // test can tell which login bought the keys.
    reply.body = R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"ssosecret",)"
                 R"("sessionToken":"sso-session-)" +
                 token + R"(","expiration":)" + std::to_string(expiration) + "}}";
    return reply;
  }};
  FakeHttpServer oidc_{[](const FakeHttpRequest& request) {
    FakeHttpReply reply;
    auto body = boost::json::parse(request.body).as_object();
    // Looking up a missing key inserts a null, which equals none of these strings, so an
    // incomplete request is refused like a wrong one.
    if (body["grantType"] != "refresh_token" || body["refreshToken"] != "refresh-1" ||
        body["clientSecret"] != "client-secret") {
      reply.status = 400;
      reply.body = R"({"error":"invalid_grant"})";
      return reply;
    }
    // 28800 seconds is 8 hours. The refresh token changes as well, so the client has to store the
    // new one along with the access token.
    reply.body =
        R"({"accessToken":"token-2","expiresIn":28800,"refreshToken":"refresh-2","tokenType":"Bearer"})";
    return reply;
  }};
};

TEST_F(SsoTest, CachedTokenBuysRoleCredentials) {
  writeToken(std::chrono::hours(8), false);
  auto credentials = fetch(*make("dev"));
  EXPECT_EQ(credentials.accessKeyId, "ASIASSO");
  EXPECT_EQ(credentials.sessionToken, "sso-session-token-1");
  ASSERT_TRUE(credentials.expiration.has_value());
  // The portal grants an hour; the ten minutes of slack allow for a slow run.
  EXPECT_GT(*credentials.expiration, std::chrono::system_clock::now() + std::chrono::minutes(50));
  auto call = portal_.requests().at(0);
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.target, "/federation/credentials?role_name=BedrockAccess&account_id=111122223333");
  // A token with 8 hours left needs no refresh.
  EXPECT_TRUE(oidc_.requests().empty());
}

TEST_F(SsoTest, ExpiredOrRefusedLoginTellsTheUserToLogInAgain) {
  std::string text;
  // One provider goes through every state below, so each fetch has to look at the login cache
  // again instead of remembering an earlier failure.
  auto provider = make("dev");  // no login yet: the provider is still made
  EXPECT_EQ(failureCode(*provider, &text), static_cast<int>(AwsCredentialError::ssoLoginRequired));
  EXPECT_THAT(text, HasSubstr("aws sso login --profile dev"));

  writeToken(-std::chrono::minutes(1), false);
  EXPECT_EQ(failureCode(*provider, &text), static_cast<int>(AwsCredentialError::ssoLoginRequired));
  EXPECT_THAT(text, HasSubstr("has expired. Run `aws sso login --profile dev`"));
  // Neither the missing nor the expired login caused a request: expiry is judged from the cache
  // file before the portal is asked.
  EXPECT_TRUE(portal_.requests().empty());

  // By its own date this token is good, so the refusal can come only from the portal's 401, whose
  // message is passed on without the token.
  writeToken(std::chrono::hours(8), false);
  portalRefuses_ = true;
  EXPECT_EQ(failureCode(*provider, &text), static_cast<int>(AwsCredentialError::ssoLoginRequired));
  EXPECT_THAT(text, HasSubstr("Session token not found or invalid"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("token-1")));

  // A login after start-up is used by the same provider.
  portalRefuses_ = false;
  EXPECT_EQ(fetch(*provider).accessKeyId, "ASIASSO");
}

TEST_F(SsoTest, ExpiringTokenIsRefreshedAndTheCacheRewrittenPrivately) {
  // Five minutes left is still valid but close enough to the end to trigger a refresh before the
  // portal is asked.
  writeToken(std::chrono::minutes(5), true);
  auto credentials = fetch(*make("dev"));
  EXPECT_EQ(credentials.sessionToken, "sso-session-token-2");
  ASSERT_EQ(oidc_.requests().size(), 1u);
  EXPECT_EQ(oidc_.requests()[0].target, "/token");
  auto cache = boost::json::parse(readText(cacheFile_)).as_object();
  EXPECT_EQ(cache["accessToken"], "token-2");
  EXPECT_EQ(cache["refreshToken"], "refresh-2");
  // The refresh reply has no start URL, so finding it here shows that the rewrite keeps the fields
  // it didn't receive.
  EXPECT_EQ(cache["startUrl"], "https://example.awsapps.com/start");
  auto expires = parseIso8601(std::string(cache["expiresAt"].as_string()));
  ASSERT_TRUE(expires.has_value());
  EXPECT_GT(*expires, std::chrono::system_clock::now() + std::chrono::hours(7));
  struct stat info {};
  ASSERT_EQ(::stat(cacheFile_.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions. The rewritten cache holds live
  // tokens, so nobody but the owner may read it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ProfileCredentialsTest, NoSecretReachesStandardOutputOrError) {
  writeCredentials(
      "[dev]\naws_access_key_id = AKIDQUIET\naws_secret_access_key = quietsecret\n"
      "aws_session_token = quiettoken\n[half]\naws_access_key_id = AKIDHALF\n");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  fetch(*make("dev"));
  // This profile has a key ID but no secret, so make already refuses it. The error path is
  // captured along with the successful one.
  EXPECT_THROW(make("half"), halvex::DomainError);
  std::string printed =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  for (const char* secret : {"quietsecret", "quiettoken"}) {
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
  }
}

TEST(SsoTokenCacheTest, ThePathIsNeverRelativeToTheWorkingFolder) {
  testing::FakeEnv env;
  const SsoSource sso{"", "", "", "", std::string("corp")};
  env.setVariable("HOME", "/home/me");
  EXPECT_EQ(ssoTokenCachePath(sso, env)->parent_path(), "/home/me/.aws/sso/cache");
  env.setVariable("HOME", std::nullopt);
  // With neither HOME nor an account home there is no path at all; joining onto an empty home
  // would give .aws/sso/cache under the working folder.
  EXPECT_EQ(ssoTokenCachePath(sso, env), std::nullopt);
  // The account's home folder is the fallback once HOME is unset.
  env.setAccountHome("/var/lib/me");
  EXPECT_EQ(ssoTokenCachePath(sso, env)->parent_path(), "/var/lib/me/.aws/sso/cache");
}

TEST(SsoTokenCacheTest, LifetimesFromTheNetworkAreBounded) {
  // A fixed date instead of the clock lets the results be compared exactly.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17);
  EXPECT_EQ(lifetimeEnd(now, 3600), now + std::chrono::hours(1));
  // Far more seconds than a clock duration can hold, so the value must be limited before
  // conversion. The result is capped at 366 days.
  EXPECT_EQ(lifetimeEnd(now, 1e300), now + std::chrono::hours(366 * 24));
  // These are rejected, not capped: infinity gives no value, whereas the huge but finite number
  // above gives the maximum.
  for (double nonsense : {0.0, -5.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_EQ(lifetimeEnd(now, nonsense), std::nullopt) << nonsense;
  }
}

}  // namespace
}  // namespace velkora::bedrock
