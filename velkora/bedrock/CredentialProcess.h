#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/core/Env.h"
#include "velkora/bedrock/AwsCredentials.h"

namespace velkora::bedrock {

// Splits a `credential_process` command line into words the way a POSIX shell
// does, without running one: blanks separate words; '...' is literal; in "..."
// a backslash escapes only '"' and '\'; elsewhere a backslash escapes the next
// character. No expansion of any kind. Throws std::invalid_argument for an
// unclosed quote or a trailing backslash.
std::vector<std::string> splitCommandLine(std::string_view line);

// Reads what a credential process printed: a JSON object with "Version": 1,
// "AccessKeyId", "SecretAccessKey", optional "SessionToken" and optional
// "Expiration" (ISO 8601). Throws halvex::DomainError (domain "AWSCredentials",
// credentialProcessFailed) naming what is wrong; the message never repeats the
// output, which holds secrets. Never crashes on any input.
AwsCredentials parseCredentialProcessOutput(std::string_view json);

// Runs the profile's credential process through `env` on a helper thread (the
// event loop is never blocked) and returns its credentials. The process starts
// with only the standard descriptors: input from /dev/null, output read here,
// and its standard error going to this program's own standard error, where its
// user sees it (it may hold secrets, so it never reaches clients or the log).
// Failures (the command cannot be split or started, exits non-zero, times out,
// prints bad output) throw halvex::DomainError credentialProcessFailed:
// "credential_process for profile <name> failed: exit status <n>" and the like.
// `env` must outlive the call.
boost::asio::awaitable<AwsCredentials> runCredentialProcess(
    std::string commandLine, std::string profileName,
    std::chrono::milliseconds limit = std::chrono::minutes(2),
    halvex::Env& env = halvex::Env::standard());

}  // namespace velkora::bedrock
