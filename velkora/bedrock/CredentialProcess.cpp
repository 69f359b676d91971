/*
 * Obtains AWS credentials by running a configured command and reading the JSON it prints. The
 * command line is split into words, the process runs on a helper thread while the coroutine waits,
 * and the output is parsed only after the process has ended well. Failures recognised on that path
 * go through failProcess with one domain and one code, so only the text tells them apart. Bad
 * quoting leaves splitCommandLine as std::invalid_argument and is translated by
 * runCredentialProcess.
 */
#include "velkora/bedrock/CredentialProcess.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <stdexcept>
#include <thread>

#include "halvex/core/DomainError.h"
#include "halvex/net/Completion.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsTime.h"

namespace velkora::bedrock {
namespace {

namespace json = boost::json;

// In bytes. The message about too much output says 1 MiB in words, so the two must change
// together.
constexpr std::size_t kMaxOutput = 1024 * 1024;

[[noreturn]] void failProcess(const std::string& description) {
  throw halvex::DomainError(std::string(kAwsCredentialsDomain),
                            static_cast<int>(AwsCredentialError::credentialProcessFailed),
                            description);
}

std::string describeVersion(const json::value& version) {
  if (version.is_string()) return std::string(version.as_string());
  std::string text = json::serialize(version);
  return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

std::string requiredString(const json::object& object, std::string_view key) {
  auto found = object.find(key);
  // An empty string counts as missing. The error names the key but not the value found, which
  // could be a secret.
  if (found == object.end() || !found->value().is_string() || found->value().as_string().empty()) {
    failProcess("The credential_process output has no \"" + std::string(key) +
                "\" text; it must print {\"Version\": 1, \"AccessKeyId\": ..., "
                "\"SecretAccessKey\": ...}.");
  }
  return std::string(found->value().as_string());
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty word from no word: a pair of quotes with nothing inside sets it and so yields
  // an empty argument, while a run of blanks adds nothing.
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      // Quotes do not end a word: a'b c'd gives the single word "ab cd".
      auto close = line.find('\'', i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("no closing quotation");
      word.append(line.substr(i + 1, close - i - 1));
      // Lands on the closing quote; the loop's own increment then steps past it.
      i = close;
      inWord = true;
    } else if (c == '"') {
      ++i;
      for (;; ++i) {
        if (i >= line.size()) throw std::invalid_argument("no closing quotation");
        if (line[i] == '"') break;
        // Before any other character the backslash is kept, so "a\nb" in double quotes gives the
        // four characters a, \, n and b.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          ++i;
        }
        word += line[i];
      }
      inWord = true;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) throw std::invalid_argument("no escaped character");
      word += line[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it to push it out.
  if (inWord) words.push_back(std::move(word));
  return words;
}

AwsCredentials parseCredentialProcessOutput(std::string_view text) {
  boost::system::error_code error;
  json::value document = json::parse(json::string_view(text.data(), text.size()), error);
  if (error || !document.is_object()) {
    failProcess("The credential_process output is not a JSON object.");
  }
  const auto& object = document.as_object();
  auto version = object.find("Version");
  if (version == object.end()) {
    failProcess("The credential_process output has no \"Version\"; it must be 1.");
  }
  const auto& v = version->value();
  // Accepts the number 1 however the parser stored it, so 1.0 passes as a double; the string "1"
  // is refused.
  bool isOne = (v.is_int64() && v.as_int64() == 1) || (v.is_uint64() && v.as_uint64() == 1) ||
               (v.is_double() && v.as_double() == 1.0);
  if (!isOne) {
    failProcess("Unsupported version '" + describeVersion(v) +
                "' for credential process provider, supported versions: 1");
  }
  AwsCredentials credentials;
  credentials.accessKeyId = requiredString(object, "AccessKeyId");
  credentials.secretAccessKey = requiredString(object, "SecretAccessKey");
  // A null token is treated as absent and an empty one leaves sessionToken unset; any other
  // non-string value is an error.
  if (auto token = object.find("SessionToken");
      token != object.end() && !token->value().is_null()) {
    if (!token->value().is_string())
      failProcess("The credential_process \"SessionToken\" is not text.");
    if (!token->value().as_string().empty())
      credentials.sessionToken = std::string(token->value().as_string());
  }
  if (auto expiry = object.find("Expiration");
      expiry != object.end() && !expiry->value().is_null()) {
    if (!expiry->value().is_string())
      failProcess("The credential_process \"Expiration\" is not text.");
    auto when = parseIso8601(std::string_view(expiry->value().as_string()));
    // An expiry that cannot be read is refused, because dropping it would hide from the caller
    // that the credentials run out.
    if (!when) {
      failProcess(
          "The credential_process \"Expiration\" is not an ISO 8601 time such as "
          "2026-12-17T20:00:00Z.");
    }
    credentials.expiration = *when;
  }
  return credentials;
}

boost::asio::awaitable<AwsCredentials> runCredentialProcess(std::string commandLine,
                                                            std::string profileName,
                                                            std::chrono::milliseconds limit,
                                                            halvex::Env& env) {
  const std::string failed = "credential_process for profile " + profileName + " failed: ";
  std::vector<std::string> words;
  try {
    words = splitCommandLine(commandLine);
  } catch (const std::invalid_argument& error) {
    failProcess(failed + "the command line cannot be read (" + error.what() + ")");
  }
  // A blank command line splits into no words without an exception, so it needs its own check
  // before there is a program to start.
  if (words.empty()) failProcess(failed + "the command line is empty");

  halvex::ProcessSpec spec;
  spec.arguments = std::move(words);
  spec.standardInput = halvex::ChildStream::null;
  spec.standardOutput = halvex::ChildStream::capture;
  spec.standardError = halvex::ChildStream::inherit;
  spec.outputLimit = kMaxOutput;

  auto executor = co_await boost::asio::this_coro::executor;
  using Done = halvex::net::Completion<std::exception_ptr, halvex::ProcessOutcome>;
  // A named initiation: g++ 12 mishandles lambda temporaries inside co_await.
  auto initiation = [executor, spec, limit, &env](auto handler) {
    auto done = std::make_shared<Done>(std::move(handler), executor);
    // The detached thread does not depend on this coroutine's frame for spec and limit, which are
    // copied, or for done, which is shared. Only env is held by reference.
    std::thread([done, spec, limit, &env] {
      try {
        auto outcome = env.run(spec, limit);
        done->post(nullptr, std::move(outcome));
      } catch (...) {
        // An exception leaving a thread function would end the program, so it is carried to the
        // waiting coroutine, where co_await throws it again.
        done->post(std::current_exception(), halvex::ProcessOutcome{});
      }
    }).detach();
  };
  halvex::ProcessOutcome outcome;
  try {
    outcome =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                             void(std::exception_ptr, halvex::ProcessOutcome)>(
            std::move(initiation), boost::asio::use_awaitable);
  } catch (const halvex::EnvError& error) {
    // Only EnvError is translated; another exception from the run reaches the caller unchanged.
    failProcess(failed + "it could not be started (" + error.what() + ")");
  }
  // The two forced stops are tested before the exit status, so the message names the cause and not
  // the status the stop left behind.
  if (outcome.timedOut) {
    failProcess(failed + "it did not finish within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " s and was stopped");
  }
  if (outcome.outputTooLarge) failProcess(failed + "it printed more than 1 MiB and was stopped");
  if (outcome.exitCode != 0) {
    // A negative exit code stands for death by a signal and has no status worth printing.
    failProcess(failed + (outcome.exitCode < 0
                              ? std::string("it was ended by a signal")
                              : "exit status " + std::to_string(outcome.exitCode)));
  }
  try {
    co_return parseCredentialProcessOutput(outcome.standardOutput);
  } catch (const halvex::DomainError& error) {
    // Puts the profile name in front of the parser's message, which does not know it.
    failProcess(failed + error.what());
  }
}

}  // namespace velkora::bedrock
