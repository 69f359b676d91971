#pragma once

#include <filesystem>
#include <string>

#include "halvex/core/Env.h"
#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentialSource.h"

namespace velkora::bedrock {

// ~/.aws/sso/cache/<sha1>.json: the SHA-1 of the sso-session name, or of the start
// URL for the legacy form. "~" is the user's home folder (Env::homeDirectory());
// none when no home folder is known, never a path relative to the working folder.
std::optional<std::filesystem::path> ssoTokenCachePath(const SsoSource& sso,
                                                       halvex::Env& env = halvex::Env::standard());

// The role credentials of an SSO profile: reads the access token that
// `aws sso login` cached, refreshes it through the OIDC service when it expires
// within 15 minutes and the cache holds what a refresh needs (writing the cache
// back, mode 0600), then calls the portal's GetRoleCredentials. Not cached here:
// wrap it in a RefreshingCredentialsProvider.
//
// Throws halvex::DomainError: ssoLoginRequired (no token, an expired one, or one
// the portal refuses) telling the user to run `aws sso login --profile <name>`;
// ssoRoleCredentialsFailed for other portal failures. The token never appears
// in a message. The cache file and the clock go through `env`, which must
// outlive the call.
boost::asio::awaitable<AwsCredentials> fetchSsoRoleCredentials(
    const SsoSource& sso, const std::string& profileName, halvex::net::HttpClient& http,
    halvex::Env& env = halvex::Env::standard());

// `seconds` from `from`, for a lifetime that the network sent: none when it is
// not a positive finite number; at most one year, so no time ever overflows.
std::optional<std::chrono::system_clock::time_point> lifetimeEnd(
    std::chrono::system_clock::time_point from, double seconds);

}  // namespace velkora::bedrock
