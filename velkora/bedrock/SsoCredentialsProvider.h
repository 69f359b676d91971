#pragma once

#include <filesystem>
#include <string>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentialSource.h"

namespace velkora::bedrock {

// ~/.aws/sso/cache/<sha1>.json: the SHA-1 of the sso-session name, or of the start
// URL for the legacy form. "~" is $HOME.
std::filesystem::path ssoTokenCachePath(const SsoSource& sso);

// The role credentials of an SSO profile: reads the access token that
// `aws sso login` cached, refreshes it through the OIDC service when it expires
// within 15 minutes and the cache holds what a refresh needs (writing the cache
// back, mode 0600), then calls the portal's GetRoleCredentials. Not cached here:
// wrap it in a RefreshingCredentialsProvider.
//
// Throws halvex::DomainError: ssoLoginRequired (no token, an expired one, or one
// the portal refuses) telling the user to run `aws sso login --profile <name>`;
// ssoRoleCredentialsFailed for other portal failures. The token never appears
// in a message.
boost::asio::awaitable<AwsCredentials> fetchSsoRoleCredentials(const SsoSource& sso,
                                                               const std::string& profileName,
                                                               halvex::net::HttpClient& http);

}  // namespace velkora::bedrock
