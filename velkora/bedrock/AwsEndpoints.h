#pragma once

#include <string>
#include <string_view>

#include "halvex/core/Env.h"

namespace velkora::bedrock {

// Base URLs (scheme, host, optional port; no trailing slash) of the AWS services
// this client talks to. An override from the environment wins, as in the AWS
// SDKs: the service's own variable, then AWS_ENDPOINT_URL; both are ignored when
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is "true". Overrides may use plain http.
//
// The region becomes part of a host name, so it must look like one
// ("us-west-2"): anything else throws halvex::DomainError (domain
// "AWSCredentials") rather than sending credentials to an unexpected host.
// The variables are read from `env`; thread-safe.

// https://bedrock-runtime.<region>.amazonaws.com  (AWS_ENDPOINT_URL_BEDROCK_RUNTIME)
std::string bedrockRuntimeEndpoint(std::string_view region,
                                   halvex::Env& env = halvex::Env::standard());

// https://sts.<region>.amazonaws.com, or the global https://sts.amazonaws.com for
// an empty region  (AWS_ENDPOINT_URL_STS)
std::string stsEndpoint(std::string_view region, halvex::Env& env = halvex::Env::standard());

// https://portal.sso.<region>.amazonaws.com  (AWS_ENDPOINT_URL_SSO)
std::string ssoPortalEndpoint(std::string_view ssoRegion,
                              halvex::Env& env = halvex::Env::standard());

// https://oidc.<region>.amazonaws.com  (AWS_ENDPOINT_URL_SSO_OIDC)
std::string ssoOidcEndpoint(std::string_view ssoRegion, halvex::Env& env = halvex::Env::standard());

// True when `region` is a plausible AWS region name: lower-case letters, digits
// and single hyphens, starting with a letter.
bool isValidRegionName(std::string_view region);

}  // namespace velkora::bedrock
