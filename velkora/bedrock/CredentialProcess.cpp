#include "velkora/bedrock/CredentialProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "halvex/core/DomainError.h"
#include "halvex/net/Completion.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsTime.h"

extern char** environ;

namespace velkora::bedrock {
namespace {

namespace json = boost::json;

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
  if (found == object.end() || !found->value().is_string() || found->value().as_string().empty()) {
    failProcess("The credential_process output has no \"" + std::string(key) +
                "\" text; it must print {\"Version\": 1, \"AccessKeyId\": ..., "
                "\"SecretAccessKey\": ...}.");
  }
  return std::string(found->value().as_string());
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

 private:
  void closeEnd(int i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    fds_[i] = -1;
  }
  int fds_[2] = {-1, -1};
};

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      auto close = line.find('\'', i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("no closing quotation");
      word.append(line.substr(i + 1, close - i - 1));
      i = close;
      inWord = true;
    } else if (c == '"') {
      ++i;
      for (;; ++i) {
        if (i >= line.size()) throw std::invalid_argument("no closing quotation");
        if (line[i] == '"') break;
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
  bool isOne = (v.is_int64() && v.as_int64() == 1) || (v.is_uint64() && v.as_uint64() == 1) ||
               (v.is_double() && v.as_double() == 1.0);
  if (!isOne) {
    failProcess("Unsupported version '" + describeVersion(v) +
                "' for credential process provider, supported versions: 1");
  }
  AwsCredentials credentials;
  credentials.accessKeyId = requiredString(object, "AccessKeyId");
  credentials.secretAccessKey = requiredString(object, "SecretAccessKey");
  if (auto token = object.find("SessionToken"); token != object.end() && !token->value().is_null()) {
    if (!token->value().is_string()) failProcess("The credential_process \"SessionToken\" is not text.");
    if (!token->value().as_string().empty()) credentials.sessionToken = std::string(token->value().as_string());
  }
  if (auto expiry = object.find("Expiration"); expiry != object.end() && !expiry->value().is_null()) {
    if (!expiry->value().is_string()) failProcess("The credential_process \"Expiration\" is not text.");
    auto when = parseIso8601(std::string_view(expiry->value().as_string()));
    if (!when) {
      failProcess("The credential_process \"Expiration\" is not an ISO 8601 time such as "
                  "2026-12-17T20:00:00Z.");
    }
    credentials.expiration = *when;
  }
  return credentials;
}

ProcessOutcome runProcess(const std::vector<std::string>& words, std::chrono::milliseconds limit) {
  if (words.empty()) throw std::invalid_argument("empty command");
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write(), 2);
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), words[0]);
  out.closeWrite();
  err.closeWrite();

  ProcessOutcome outcome;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool outOpen = true;
  bool errOpen = true;
  char buffer[16384];
  while ((outOpen || errOpen) && !outcome.timedOut && !outcome.outputTooLarge) {
    pollfd entries[2] = {{outOpen ? out.read() : -1, POLLIN, 0}, {errOpen ? err.read() : -1, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = true;
      break;
    }
    int ready = ::poll(entries, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      ssize_t n = ::read(entries[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        auto& sink = i == 0 ? outcome.standardOutput : outcome.standardError;
        sink.append(buffer, static_cast<std::size_t>(n));
        if (sink.size() > kMaxOutput) outcome.outputTooLarge = true;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (outcome.timedOut || outcome.outputTooLarge || std::chrono::steady_clock::now() >= deadline) {
      outcome.timedOut = outcome.timedOut || !outcome.outputTooLarge;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status) && !outcome.timedOut && !outcome.outputTooLarge) {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

boost::asio::awaitable<AwsCredentials> runCredentialProcess(std::string commandLine,
                                                            std::string profileName,
                                                            std::chrono::milliseconds limit) {
  const std::string who = "The credential_process of AWS profile \"" + profileName + "\"";
  std::vector<std::string> words;
  try {
    words = splitCommandLine(commandLine);
  } catch (const std::invalid_argument& error) {
    failProcess(who + " cannot be read as a command line (" + error.what() + ").");
  }
  if (words.empty()) failProcess(who + " is empty.");

  auto executor = co_await boost::asio::this_coro::executor;
  using Done = halvex::net::Completion<std::exception_ptr, ProcessOutcome>;
  // A named initiation: g++ 12 mishandles lambda temporaries inside co_await.
  auto initiation = [executor, words, limit](auto handler) {
    auto done = std::make_shared<Done>(std::move(handler), executor);
    std::thread([done, words, limit] {
      try {
        auto outcome = runProcess(words, limit);
        done->post(nullptr, std::move(outcome));
      } catch (...) {
        done->post(std::current_exception(), ProcessOutcome{});
      }
    }).detach();
  };
  ProcessOutcome outcome;
  try {
    outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                   void(std::exception_ptr, ProcessOutcome)>(
        std::move(initiation), boost::asio::use_awaitable);
  } catch (const std::system_error& error) {
    failProcess(who + " could not be started: " + error.what() + ".");
  }
  if (outcome.timedOut) failProcess(who + " did not finish in time and was stopped.");
  if (outcome.outputTooLarge) failProcess(who + " printed more than 1 MiB and was stopped.");
  if (outcome.exitCode != 0) {
    std::string reason = outcome.standardError;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.size() > 1000) reason = reason.substr(0, 1000) + "...";
    failProcess(who + " failed (exit status " + std::to_string(outcome.exitCode) + ")" +
                (reason.empty() ? std::string(".") : ": " + reason));
  }
  try {
    co_return parseCredentialProcessOutput(outcome.standardOutput);
  } catch (const halvex::DomainError& error) {
    failProcess(who + ": " + error.what());
  }
}

}  // namespace velkora::bedrock
