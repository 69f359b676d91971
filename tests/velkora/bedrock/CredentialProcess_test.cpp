#include "velkora/bedrock/CredentialProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsTime.h"

namespace velkora::bedrock {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SplitCommandLineTest, SplitsLikeAPosixShellWithoutExpanding) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  for (const Case& c : {
           Case{"aws-vault exec dev --json", {"aws-vault", "exec", "dev", "--json"}},
           Case{"  tool \t a  ", {"tool", "a"}},
           Case{"tool 'a b' \"c d\"", {"tool", "a b", "c d"}},
           Case{"tool 'it\"s' \"it's\"", {"tool", "it\"s", "it's"}},
           Case{R"(tool "a \"q\" \\ \$HOME \n")", {"tool", R"(a "q" \ \$HOME \n)"}},
           Case{R"(tool a\ b \'x)", {"tool", "a b", "'x"}},
           Case{"tool '' \"\"", {"tool", "", ""}},
           Case{"pre'fix'\"ed\" $HOME ~ #x", {"prefixed", "$HOME", "~", "#x"}},
           Case{"", {}},
       }) {
    EXPECT_THAT(splitCommandLine(c.line), ElementsAreArray(c.words)) << c.line;
  }
}

TEST(SplitCommandLineTest, RefusesUnclosedQuotesAndTrailingBackslash) {
  for (const char* line : {"tool 'open", "tool \"open", "tool \"a\\\"", "tool \\"}) {
    EXPECT_THROW(splitCommandLine(line), std::invalid_argument) << line;
  }
}

TEST(CredentialProcessOutputTest, ReadsKeysTokenAndExpiration) {
  auto full = parseCredentialProcessOutput(
      R"({"Version": 1, "AccessKeyId": "ASIAPROC", "SecretAccessKey": "procsecret",
          "SessionToken": "proctoken", "Expiration": "2026-12-17T20:00:00Z", "AccountId": "1"})");
  EXPECT_EQ(full.accessKeyId, "ASIAPROC");
  EXPECT_EQ(full.secretAccessKey, "procsecret");
  EXPECT_EQ(full.sessionToken, "proctoken");
  EXPECT_EQ(full.expiration, parseIso8601("2026-12-17T20:00:00Z"));

  auto bare = parseCredentialProcessOutput(
      R"({"Version": 1.0, "AccessKeyId": "AKID", "SecretAccessKey": "s", "SessionToken": null})");
  EXPECT_EQ(bare.sessionToken, std::nullopt);
  EXPECT_EQ(bare.expiration, std::nullopt);
}

TEST(CredentialProcessOutputTest, RefusesBadOutputWithoutRepeatingIt) {
  struct Case {
    const char* output;
    const char* says;
  };
  for (const Case& c : {
           Case{"", "not a JSON object"},
           Case{"AccessKeyId=SECRETLOOKING", "not a JSON object"},
           Case{R"(["SECRETLOOKING"])", "not a JSON object"},
           Case{R"({"AccessKeyId": "SECRETLOOKING", "SecretAccessKey": "x"})", "no \"Version\""},
           Case{R"({"Version": 2, "AccessKeyId": "SECRETLOOKING", "SecretAccessKey": "x"})",
                "Unsupported version '2' for credential process provider, supported versions: 1"},
           Case{R"({"Version": "1", "AccessKeyId": "SECRETLOOKING", "SecretAccessKey": "x"})",
                "Unsupported version '1'"},
           Case{R"({"Version": 1, "SecretAccessKey": "SECRETLOOKING"})", "\"AccessKeyId\""},
           Case{R"({"Version": 1, "AccessKeyId": "SECRETLOOKING", "SecretAccessKey": 5})",
                "\"SecretAccessKey\""},
           Case{R"({"Version": 1, "AccessKeyId": "A", "SecretAccessKey": "SECRETLOOKING",
                    "Expiration": "soon"})",
                "\"Expiration\""},
           Case{R"({"Version": 1, "AccessKeyId": "A", "SecretAccessKey": "SECRETLOOKING",
                    "SessionToken": 7})",
                "\"SessionToken\""},
       }) {
    try {
      parseCredentialProcessOutput(c.output);
      ADD_FAILURE() << "accepted: " << c.output;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.domain(), kAwsCredentialsDomain);
      EXPECT_EQ(error.code(), static_cast<int>(AwsCredentialError::credentialProcessFailed));
      EXPECT_THAT(error.what(), HasSubstr(c.says));
      EXPECT_THAT(error.what(), Not(HasSubstr("SECRETLOOKING")));
    }
  }
}

TEST(RunProcessTest, PassesWordsUntouchedAndCollectsBothStreams) {
  auto outcome = runProcess({"/bin/sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh",
                             "a b", "$HOME", "*"},
                            std::chrono::seconds(20));
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.standardOutput, "a b|$HOME|*|");
  EXPECT_EQ(outcome.standardError, "oops\n");
  EXPECT_FALSE(outcome.timedOut);
}

TEST(RunProcessTest, StopsAProcessThatRunsTooLong) {
  auto outcome = runProcess({"/bin/sleep", "30"}, std::chrono::milliseconds(100));
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode, -1);
}

TEST(RunProcessTest, MissingProgramIsASystemError) {
  EXPECT_THROW(runProcess({"/nonexistent/velkora-helper"}, std::chrono::seconds(5)),
               std::system_error);
}

}  // namespace
}  // namespace velkora::bedrock
