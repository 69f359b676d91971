/*
 * Checks how the endpoint functions turn a region into a base URL for the Bedrock runtime, STS and
 * the two SSO services, and when AWS_ENDPOINT_URL variables replace that URL. Calls that take just
 * a region depend on the process's environment, so the tests using them first unset the overrides
 * with ScopedEnvironment. The override test passes its own FakeEnv and changes it between calls.
 */
#include "velkora/bedrock/AwsEndpoints.h"

#include <gtest/gtest.h>

#include "halvex/core/DomainError.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/ScopedEnvironment.h"

namespace velkora::bedrock {
namespace {

using velkora::testing::ScopedEnvironment;

TEST(AwsEndpointsTest, StandardHostsFollowTheRegionAndPartition) {
  ScopedEnvironment env({{"AWS_ENDPOINT_URL", nullptr},
                         {"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", nullptr},
                         {"AWS_ENDPOINT_URL_STS", nullptr},
                         {"AWS_ENDPOINT_URL_SSO", nullptr},
                         {"AWS_ENDPOINT_URL_SSO_OIDC", nullptr}});
  EXPECT_EQ(bedrockRuntimeEndpoint("us-west-2"), "https://bedrock-runtime.us-west-2.amazonaws.com");
  EXPECT_EQ(bedrockRuntimeEndpoint("cn-north-1"),
            "https://bedrock-runtime.cn-north-1.amazonaws.com.cn");
  EXPECT_EQ(stsEndpoint("eu-west-1"), "https://sts.eu-west-1.amazonaws.com");
  // STS accepts an empty region and answers with its global host, while the Bedrock runtime throws
  // for the same input.
  EXPECT_EQ(stsEndpoint(""), "https://sts.amazonaws.com");
  EXPECT_EQ(ssoPortalEndpoint("us-east-1"), "https://portal.sso.us-east-1.amazonaws.com");
  EXPECT_EQ(ssoOidcEndpoint("us-east-1"), "https://oidc.us-east-1.amazonaws.com");
}

TEST(AwsEndpointsTest, ServiceOverrideThenGeneralOverrideUnlessIgnored) {
  // Read from the environment given, not the process's.
  velkora::testing::FakeEnv env;
  env.setVariable("AWS_ENDPOINT_URL", "http://127.0.0.1:9000/");
  env.setVariable("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", "http://127.0.0.1:9001");
  env.setVariable("AWS_ENDPOINT_URL_SSO", "http://127.0.0.1:9002");
  env.setVariable("AWS_ENDPOINT_URL_SSO_OIDC", "");
  EXPECT_EQ(bedrockRuntimeEndpoint("us-west-2", env), "http://127.0.0.1:9001");
  // No STS variable is set, so the general override applies, and its trailing slash is dropped:
  // ":9000/" comes back as ":9000".
  EXPECT_EQ(stsEndpoint("us-west-2", env), "http://127.0.0.1:9000");
  EXPECT_EQ(ssoPortalEndpoint("us-east-1", env), "http://127.0.0.1:9002");
  EXPECT_EQ(ssoOidcEndpoint("us-east-1", env), "http://127.0.0.1:9000") << "empty is unset";
  // Both Bedrock overrides are still set here, so getting the standard host back shows that the
  // ignore switch outranks them.
  env.setVariable("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "True");
  EXPECT_EQ(bedrockRuntimeEndpoint("us-west-2", env),
            "https://bedrock-runtime.us-west-2.amazonaws.com");
}

TEST(AwsEndpointsTest, RegionThatIsNotAHostLabelIsRefused) {
  ScopedEnvironment env(
      {{"AWS_ENDPOINT_URL", nullptr}, {"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", nullptr}});
  for (const char* region : {"", "US-WEST-2", "us-west-2.evil.example/x", "us west", "-us", "us--w",
                             "evil.com#", "us-west-2@host"}) {
    EXPECT_THROW(bedrockRuntimeEndpoint(region), halvex::DomainError) << region;
  }
}

}  // namespace
}  // namespace velkora::bedrock
