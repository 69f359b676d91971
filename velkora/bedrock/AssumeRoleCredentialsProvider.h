#pragma once

#include <memory>
#include <string>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentialSource.h"
#include "velkora/bedrock/AwsCredentialsProvider.h"

namespace velkora::bedrock {

// Calls STS AssumeRole with credentials from `source` (signed, service "sts") and
// returns the role's temporary credentials. Not cached here: wrap it in a
// RefreshingCredentialsProvider. Failures throw halvex::DomainError
// (assumeRoleFailed) carrying STS's own code and message; credentials of
// `source` fail as `source` does. Thread-safe; `http` and `source` are shared.
boost::asio::awaitable<AwsCredentials> assumeRole(const AssumeRoleSource& role,
                                                  const std::string& profileName,
                                                  AwsCredentialsProvider& source,
                                                  halvex::net::HttpClient& http);

// The text between <tag> and </tag> of the first such element at or after `from`
// (XML entities decoded); none when absent. Exposed for tests.
std::optional<std::string> xmlElementText(std::string_view xml, std::string_view tag,
                                          std::size_t from = 0);

}  // namespace velkora::bedrock
