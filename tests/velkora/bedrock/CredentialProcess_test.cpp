/*
 * Follows a configured helper command through to the credentials it prints. Splitting the command
 * line and parsing the JSON output are tested as plain calls on strings, refusing with
 * std::invalid_argument and halvex::DomainError respectively. The run itself goes through runSync
 * and starts programs such as /bin/sh and /bin/sleep, so those tests need a POSIX system. Bad
 * input carries the marker SECRETLOOKING, and the error text is then checked to be free of it.
 */
#include "velkora/bedrock/CredentialProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvex/core/DomainError.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/RunSync.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsTime.h"

namespace velkora::bedrock {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Inside double quotes a backslash is dropped before a quote or another backslash, so \$HOME and
// \n keep theirs. Outside quotes it makes the next character literal. Touching pieces join into
// one word, an empty pair of quotes still gives an empty word, and an empty line gives no words.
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
  // In the third line the backslash escapes the last quote, so the text is still inside the quotes
  // when the line ends.
  for (const char* line : {"tool 'open", "tool \"open", "tool \"a\\\"", "tool \\"}) {
    EXPECT_THROW(splitCommandLine(line), std::invalid_argument) << line;
  }
}

TEST(CredentialProcessOutputTest, ReadsKeysTokenAndExpiration) {
  // The extra AccountId member must not make the output unreadable.
  auto full = parseCredentialProcessOutput(
      R"({"Version": 1, "AccessKeyId": "ASIAPROC", "SecretAccessKey": "procsecret",
          "SessionToken": "proctoken", "Expiration": "2026-12-17T20:00:00Z", "AccountId": "1"})");
  EXPECT_EQ(full.accessKeyId, "ASIAPROC");
  EXPECT_EQ(full.secretAccessKey, "procsecret");
  EXPECT_EQ(full.sessionToken, "proctoken");
  EXPECT_EQ(full.expiration, parseIso8601("2026-12-17T20:00:00Z"));

  // A version written as 1.0 counts as 1, and a null session token is the same as none.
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
  // The string "1" is refused although its message prints like the number, so the type of Version
  // matters as well as its value. Optional members are checked too: a present but malformed
  // Expiration or SessionToken refuses the whole output.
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
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.output;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.domain(), kAwsCredentialsDomain);
      EXPECT_EQ(error.code(), static_cast<int>(AwsCredentialError::credentialProcessFailed));
      EXPECT_THAT(error.what(), HasSubstr(c.says));
      EXPECT_THAT(error.what(), Not(HasSubstr("SECRETLOOKING")));
    }
  }
}

// What a failing helper says on its standard error may be a secret: it goes to
// our own standard error only, and the failure names just the profile and the
// exit status.
TEST(RunCredentialProcessTest, FailuresNameTheProfileAndTheStatusNeverTheHelpersWords) {
  testing::FakeEnv env;
  struct Case {
    std::string command;
    std::chrono::milliseconds limit;
    std::string says;
  };
  // The 100 ms limit is reported in whole seconds, hence "0 s" in the expected text. The second
  // helper exits with 0, so its failure comes from parsing the output and not from the status.
  for (const Case& c : {
           Case{"/bin/sh -c 'echo token=SECRETLOOKING >&2; exit 3'", 20s,
                "credential_process for profile dev failed: exit status 3"},
           Case{"/bin/sh -c 'echo token=SECRETLOOKING; exit 0'", 20s,
                "credential_process for profile dev failed: The credential_process output is not "
                "a JSON object."},
           Case{"/bin/sleep 30", 100ms,
                "credential_process for profile dev failed: it did not finish within 0 s and was "
                "stopped"},
           Case{"/bin/sh -c 'kill -9 $$'", 20s,
                "credential_process for profile dev failed: it was ended by a signal"},
           Case{"/nonexistent/helper", 20s,
                "credential_process for profile dev failed: it could not be started (cannot start "
                "/nonexistent/helper: No such file or directory)"},
       }) {
    try {
      testing::runSync(runCredentialProcess(c.command, "dev", c.limit, env));
      ADD_FAILURE() << c.command;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.code(), static_cast<int>(AwsCredentialError::credentialProcessFailed));
      // Comparing the whole text, not a part of it, also catches words of the helper added before
      // or after.
      EXPECT_EQ(std::string(error.what()), c.says);
    }
  }
  // Has to follow the loop, whose cases need their helpers to start.
  env.failSpawns();
  EXPECT_THROW(testing::runSync(runCredentialProcess("/bin/true", "dev", 20s, env)),
               halvex::DomainError);
}

TEST(RunCredentialProcessTest, ReadsTheCredentialsThatTheHelperPrints) {
  // The single quotes keep the JSON together as one argument with its double quotes intact. Time
  // limit and environment are left to their defaults here.
  auto credentials = testing::runSync(runCredentialProcess(
      R"(/bin/echo '{"Version": 1, "AccessKeyId": "AKID", "SecretAccessKey": "secret"}')", "dev"));
  EXPECT_EQ(credentials.accessKeyId, "AKID");
  EXPECT_EQ(credentials.secretAccessKey, "secret");
}

}  // namespace
}  // namespace velkora::bedrock
