#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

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

// What a finished child process left behind.
struct ProcessOutcome {
  int exitCode = -1;        // -1 when it did not exit normally
  bool timedOut = false;    // killed after the time limit
  bool outputTooLarge = false;
  std::string standardOutput;
  std::string standardError;
};

// Runs `words` (words[0] looked up in PATH) without a shell, standard input from
// /dev/null, and collects its output (each stream capped at 1 MiB). Blocks the
// calling thread until the process ends or `limit` passes (then it is killed).
// Throws std::system_error when the program cannot be started.
ProcessOutcome runProcess(const std::vector<std::string>& words, std::chrono::milliseconds limit);

// Runs the profile's credential process on a helper thread (the event loop is
// never blocked) and returns its credentials. Failures (the command cannot be
// split or started, exits non-zero, times out, prints bad output) throw
// halvex::DomainError credentialProcessFailed naming `profileName` and, for a
// failed exit, the process's own standard error.
boost::asio::awaitable<AwsCredentials> runCredentialProcess(
    std::string commandLine, std::string profileName,
    std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace velkora::bedrock
