/*
 * Checks how a profile name, looked up in the config and credentials texts together, resolves to
 * static keys, a process, SSO or an assumed role. The fixture parses one pair of texts, and its
 * tests pick the expected kind with std::get, which throws if another kind came out. The tests
 * after it give each misconfiguration a small text pair of its own, then load files from disk
 * through a fake environment that can make reads fail.
 */
#include "velkora/bedrock/AwsCredentialSource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "halvex/core/DomainError.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "velkora/bedrock/AwsConfigFile.h"
#include "velkora/bedrock/AwsCredentialErrors.h"

namespace velkora::bedrock {
namespace {

using ::testing::HasSubstr;

// Each profile stands for one rule. For example, "both-config" holds a process and keys in the
// same file, "self-sourced" names itself as its source, and "role-and-sso" carries the settings of
// two kinds at once. Changing one can quietly remove the conflict its test depends on.
constexpr const char* kConfig = R"(
[default]
region = us-west-2

[profile "my name"]
aws_access_key_id = AKIDQUOTED
aws_secret_access_key = quotedsecret

[profile process]
credential_process = tool --profile x

[profile both-config]
credential_process = tool
aws_access_key_id = AKIDCONFIG
aws_secret_access_key = configsecret

[profile sso-new]
sso_session = corp
sso_account_id = 111122223333
sso_role_name = BedrockAccess
region = us-west-2

[sso-session corp]
sso_region = us-east-1
sso_start_url = https://example.awsapps.com/start

[profile sso-legacy]
sso_start_url = https://legacy.awsapps.com/start
sso_region = eu-west-1
sso_account_id = 444455556666
sso_role_name = Reader

[profile role]
role_arn = arn:aws:iam::123456789012:role/BedrockUser
source_profile = base
role_session_name = my-session
external_id = ext
duration_seconds = 900
region = us-east-2

[profile chained]
role_arn = arn:aws:iam::123456789012:role/Second
source_profile = role

[profile self-sourced]
role_arn = arn:aws:iam::123456789012:role/Self
source_profile = self-sourced
aws_access_key_id = AKIDSELF
aws_secret_access_key = selfsecret

[profile env-role]
role_arn = arn:aws:iam::123456789012:role/FromEnv
credential_source = Environment

[profile role-and-sso]
role_arn = arn:aws:iam::123456789012:role/Wins
source_profile = base
sso_session = corp
sso_account_id = 1
sso_role_name = r

[notaprofile]
aws_access_key_id = AKIDNOT
aws_secret_access_key = notsecret
)";

// Profiles go by their bare names here. "base" exists only in this text, so the "role" profile has
// to reach across files for its source, and "process" gets here the keys that compete with its
// credential_process in the config text.
constexpr const char* kCredentials = R"(
[default]
aws_access_key_id = AKIDDEFAULT
aws_secret_access_key = defaultsecret

[base]
aws_access_key_id = AKIDBASE
aws_secret_access_key = basesecret
aws_session_token = basetoken

[process]
aws_access_key_id = AKIDCREDFILE
aws_secret_access_key = credfilesecret

[profile notaprofile]
aws_access_key_id = AKIDNOT
aws_secret_access_key = notsecret
)";

// Both region variables are overridden while a test runs, so that a region set on the machine
// cannot affect the results.
class AwsCredentialSourceTest : public ::testing::Test {
 protected:
  AwsCredentialSource resolve(const std::string& name) {
    return resolveCredentialSource(config_, name);
  }
  ::velkora::testing::ScopedEnvironment env_{{"AWS_REGION", nullptr},
                                             {"AWS_DEFAULT_REGION", nullptr}};
  AwsSharedConfig config_ = AwsSharedConfig::fromText(kConfig, kCredentials);
};

TEST_F(AwsCredentialSourceTest, StaticKeysFromEitherFileWithOptionalToken) {
  auto defaults = std::get<StaticKeysSource>(resolve("default").kind).credentials;
  EXPECT_EQ(defaults.accessKeyId, "AKIDDEFAULT");
  // Without a token line the token is absent, not an empty string.
  EXPECT_EQ(defaults.sessionToken, std::nullopt);
  auto base = std::get<StaticKeysSource>(resolve("base").kind).credentials;
  EXPECT_EQ(base.secretAccessKey, "basesecret");
  EXPECT_EQ(base.sessionToken, "basetoken");
  // The quotes in [profile "my name"] are not part of the name, and these keys come from the
  // config text.
  EXPECT_EQ(std::get<StaticKeysSource>(resolve("my name").kind).credentials.accessKeyId,
            "AKIDQUOTED");
}

TEST_F(AwsCredentialSourceTest, SourcesRankAsTheSdksRankThem) {
  // Keys in the credentials file beat credential_process; keys only in the config file do not.
  EXPECT_EQ(std::get<StaticKeysSource>(resolve("process").kind).credentials.accessKeyId,
            "AKIDCREDFILE");
  EXPECT_EQ(std::get<ProcessSource>(resolve("both-config").kind).commandLine, "tool");
  // This profile has complete role and SSO settings, and the role wins.
  EXPECT_EQ(std::get<AssumeRoleSource>(resolve("role-and-sso").kind).roleArn,
            "arn:aws:iam::123456789012:role/Wins");
}

TEST_F(AwsCredentialSourceTest, SsoInBothForms) {
  auto current = std::get<SsoSource>(resolve("sso-new").kind);
  EXPECT_EQ(current.sessionName, "corp");
  // The region and start URL come from [sso-session corp], while the account and role name come
  // from the profile. The profile's own region, us-west-2, must not take the place of the
  // session's us-east-1.
  EXPECT_EQ(current.ssoRegion, "us-east-1");
  EXPECT_EQ(current.startUrl, "https://example.awsapps.com/start");
  EXPECT_EQ(current.accountId, "111122223333");
  EXPECT_EQ(current.roleName, "BedrockAccess");
  auto legacy = std::get<SsoSource>(resolve("sso-legacy").kind);
  // The older form keeps all four settings in the profile itself, so there is no session to name.
  EXPECT_EQ(legacy.sessionName, std::nullopt);
  EXPECT_EQ(legacy.ssoRegion, "eu-west-1");
  EXPECT_EQ(legacy.roleName, "Reader");
}

TEST_F(AwsCredentialSourceTest, RolesChainToTheirSources) {
  auto role = std::get<AssumeRoleSource>(resolve("role").kind);
  EXPECT_EQ(role.sessionName, "my-session");
  EXPECT_EQ(role.externalId, "ext");
  EXPECT_EQ(role.durationSeconds, 900);
  // This is the region of the role's own profile; "base" sets none.
  EXPECT_EQ(role.region, "us-east-2");
  EXPECT_EQ(std::get<StaticKeysSource>(role.source->kind).credentials.accessKeyId, "AKIDBASE");

  auto chained = std::get<AssumeRoleSource>(resolve("chained").kind);
  // The chain nests one source inside another: "chained" holds "role", which in turn holds the
  // keys of "base".
  auto inner = std::get<AssumeRoleSource>(chained.source->kind);
  EXPECT_EQ(inner.roleArn, "arn:aws:iam::123456789012:role/BedrockUser");

  // A role profile that names itself as its source means its own static keys. Following the name
  // as a role again would never end.
  auto self = std::get<AssumeRoleSource>(resolve("self-sourced").kind);
  EXPECT_EQ(std::get<StaticKeysSource>(self.source->kind).credentials.accessKeyId, "AKIDSELF");
  // credential_source takes the place of source_profile, so no second profile is involved.
  auto env = std::get<AssumeRoleSource>(resolve("env-role").kind);
  EXPECT_TRUE(std::holds_alternative<EnvironmentKeysSource>(env.source->kind));
}

TEST_F(AwsCredentialSourceTest, SectionsOfTheWrongFormAreNotProfiles) {
  // "[x]" in the config file and "[profile x]" in the credentials file name no profile x.
  try {
    resolve("notaprofile");
    // Reached only if resolve() did not throw, which would mean that a section of the wrong form
    // was accepted.
    FAIL();
  } catch (const halvex::DomainError& error) {
    EXPECT_EQ(error.code(), static_cast<int>(AwsCredentialError::profileNotFound));
  }
}

TEST(AwsCredentialSourceErrorsTest, EachMisconfigurationSaysWhatToDo) {
  struct Case {
    const char* config;
    const char* credentials;
    const char* profile;
    AwsCredentialError code;
    const char* says;
  };
  // Each case gives the config text, the credentials text, the profile asked for, the expected
  // code and a fragment of the message. Two roles that name each other, p to q and back to p, are
  // a loop, unlike the single self-reference accepted above. A key ID without its secret is an
  // incomplete profile, but an empty key ID counts as no credentials at all. The MFA case has
  // usable keys of its own, so mfa_serial alone makes it fail.
  const Case cases[] = {
      {"", "", "missing", AwsCredentialError::profileNotFound, "aws configure --profile missing"},
      {"[profile p]\nregion = us-west-2\n", "", "p", AwsCredentialError::noCredentialSource,
       "aws configure sso --profile p"},
      {"", "[p]\naws_access_key_id = AKID\n", "p", AwsCredentialError::incompleteProfile,
       "no aws_secret_access_key"},
      {"[profile p]\nsso_session = nowhere\nsso_account_id = 1\nsso_role_name = r\n", "", "p",
       AwsCredentialError::incompleteProfile, "no [sso-session nowhere] section"},
      {"[profile p]\nsso_start_url = https://x\nsso_region = us-east-1\n", "", "p",
       AwsCredentialError::incompleteProfile, "sso_account_id, sso_role_name"},
      {"[profile p]\nrole_arn = arn:r\n", "", "p", AwsCredentialError::incompleteProfile,
       "source_profile"},
      {"[profile p]\nrole_arn = arn:r\nsource_profile = q\n[profile q]\nrole_arn = arn:q\n"
       "source_profile = p\n",
       "", "p", AwsCredentialError::incompleteProfile, "loops back"},
      {"[profile p]\nrole_arn = arn:r\nsource_profile = gone\n", "", "p",
       AwsCredentialError::profileNotFound, "\"gone\""},
      {"[profile p]\nrole_arn = arn:r\ncredential_source = Ec2InstanceMetadata\n", "", "p",
       AwsCredentialError::noCredentialSource, "Ec2InstanceMetadata"},
      {"[profile p]\nrole_arn = arn:r\nsource_profile = p\nmfa_serial = arn:mfa\n"
       "aws_access_key_id = A\naws_secret_access_key = B\n",
       "", "p", AwsCredentialError::noCredentialSource, "MFA"},
      {"[profile p]\nweb_identity_token_file = /t\nrole_arn_x = y\n", "", "p",
       AwsCredentialError::noCredentialSource, "web identity"},
      // An empty key line names keys without giving any.
      {"", "[p]\naws_access_key_id =\n", "p", AwsCredentialError::noCredentialSource,
       "has no credentials"},
      {"[profile p]\nrole_arn = arn:r\nsource_profile = q\n", "[q]\naws_access_key_id =\n", "p",
       AwsCredentialError::noCredentialSource, "has no credentials"},
  };
  for (const auto& c : cases) {
    auto config = AwsSharedConfig::fromText(c.config, c.credentials);
    try {
      resolveCredentialSource(config, c.profile);
      // Gets here only when nothing was thrown; the failure is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << c.config << c.credentials;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.domain(), kAwsCredentialsDomain);
      // The error carries its code as a plain int, hence the cast. Several cases share a code, so
      // the message fragment below is what tells them apart.
      EXPECT_EQ(error.code(), static_cast<int>(c.code)) << error.what();
      EXPECT_THAT(error.what(), HasSubstr(c.says));
    }
  }
}

TEST(AwsSharedConfigTest, FilesAreReadThroughTheEnvironment) {
  halvex::testing::TempDir folder;
  const AwsSharedConfig::Paths paths{folder.path() / "config", folder.path() / "credentials"};
  // Only the config file is written; the credentials path stays without a file on purpose.
  std::ofstream(paths.config) << "[profile p]\nregion = eu-west-1\n";
  velkora::testing::FakeEnv env;
  const AwsSharedConfig loaded = AwsSharedConfig::load(paths, env);
  ASSERT_NE(loaded.profile("p"), nullptr);
  EXPECT_TRUE(loaded.configFileFound());
  EXPECT_FALSE(loaded.credentialsFileFound()) << "a missing file counts as empty";

  struct Case {
    halvex::FileRead::State state;
    const char* says;
  };
  // A file that exists but cannot be used must stop the load, unlike a missing one. Treating it as
  // empty would make its profiles seem not to exist.
  for (const Case& c : {Case{halvex::FileRead::State::unreadable, "it cannot be read ("},
                        Case{halvex::FileRead::State::corrupt, "it is larger than 4 MiB"}}) {
    // The file on disk stays as it was; only the state reported for reading it changes with each
    // case.
    env.failReads(paths.config, c.state);
    try {
      AwsSharedConfig::load(paths, env);
      ADD_FAILURE() << c.says;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.code(), static_cast<int>(AwsCredentialError::malformedConfigFile));
      // The message has to name the file, since either of the two could be the one at fault.
      EXPECT_THAT(error.what(), HasSubstr(paths.config.string()));
      EXPECT_THAT(error.what(), HasSubstr(c.says));
    }
  }
}

}  // namespace
}  // namespace velkora::bedrock
