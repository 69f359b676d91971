#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentialSource.h"
#include "velkora/bedrock/AwsCredentialsProvider.h"

namespace velkora::bedrock {

// The credentials of a named profile of the AWS shared files (AWS_CONFIG_FILE,
// AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/config and ~/.aws/credentials):
// static keys (with or without a session token), credential_process, role_arn
// with source_profile or credential_source = Environment (STS AssumeRole), and
// SSO (sso_session or the legacy keys; the token cached by `aws sso login`).
// An empty name means the default chain: the AWS_ACCESS_KEY_ID /
// AWS_SECRET_ACCESS_KEY environment keys when set, else the profile named by
// AWS_PROFILE, else "default".
//
// Making the provider checks, without network or processes, that the profile
// exists and names a usable source, and throws halvex::DomainError (domain
// "AWSCredentials", see AwsCredentialErrors.h) with a description of what to do
// otherwise. The credentials themselves are resolved at each credentials() call:
// the files are read again when they change (their state is checked again at most
// once per `recheckAfter`, so a change is seen within that time), temporary
// credentials are cached and refreshed before they expire, so a login after
// start-up is picked up.
//
// `http` carries the STS, SSO portal and OIDC calls; the variables named above (and
// the endpoint overrides, see AwsEndpoints.h) are read from `env`, which must outlive
// the provider. The provider is thread-safe and must outlive the credentials() calls
// awaiting it.
std::shared_ptr<AwsCredentialsProvider> makeProfileCredentialsProvider(
    const std::string& profileName, std::shared_ptr<halvex::net::HttpClient> http,
    std::chrono::steady_clock::duration recheckAfter = std::chrono::seconds(1),
    halvex::Env& env = halvex::Env::standard());

// The provider for one already resolved source (no checks, no file watching).
std::shared_ptr<AwsCredentialsProvider> makeCredentialsProvider(
    const AwsCredentialSource& source, std::shared_ptr<halvex::net::HttpClient> http,
    halvex::Env& env = halvex::Env::standard());

}  // namespace velkora::bedrock
