/*
 * Starts a fake server as a child process and talks to it over a pipe pair, signals and HTTP. The
 * constructor spawns it with port 0, reads the chosen port from its first output line and keeps
 * only the write end of its stdin. Later calls open a new connection to that port for each
 * request. stop() undoes the start, and serves both the destructor and a start that fails halfway.
 */
#include "tests/support/FakeBedrockProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velkora::testing {

namespace {

namespace http = boost::beast::http;

// Reads the first line the program prints, waiting at most `timeout` in total.
std::string readFirstLine(int fd, std::chrono::milliseconds timeout) {
  // One deadline for the whole line: the output may come in pieces, and a fresh timeout for each
  // would let the wait grow without limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd descriptor{fd, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
    // A signal can interrupt the wait; the loop then goes round again with the time that is left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // Zero is end of file, as when the program exits before it prints a whole line.
    if (count <= 0) break;
    line.append(buffer, static_cast<std::size_t>(count));
  }
  // Anything after the newline is dropped. With no newline, find gives npos and substr returns all
  // that came, which the constructor puts in its error text.
  return line.substr(0, line.find('\n'));
}

// Joins the parts with colons; the third part appears only when there is a session token.
std::string credentialArgument(const FakeBedrockProcess::Credential& credential) {
  std::string text = credential.accessKeyId + ":" + credential.secretAccessKey;
  if (credential.sessionToken) text += ":" + *credential.sessionToken;
  return text;
}

}  // namespace

std::string FakeBedrockProcess::defaultExecutable() {
#ifdef FAKE_BEDROCK_PATH
  return FAKE_BEDROCK_PATH;
#else
  return "fake-bedrock";
#endif
}

FakeBedrockProcess::FakeBedrockProcess(Options options, std::string executable) {
  std::vector<std::string> arguments{executable, "--port",       "0",
                                     "--region", options.region, "--exit-on-stdin-eof"};
  if (options.apiKey) {
    arguments.insert(arguments.end(), {"--api-key", *options.apiKey});
  }
  for (const auto& credential : options.credentials) {
    arguments.insert(arguments.end(), {"--credential", credentialArgument(credential)});
  }
  arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
  // argv points into the strings of `arguments`, so it is filled after the last insertion: growing
  // the vector later would move the strings and leave the pointers dangling.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Close-on-exec, so a second fake started later does not inherit this one's
  // stdin pipe and keep it from seeing the end of input.
  int toChild[2];
  int fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child copies without the close-on-exec flag, so its stdin and stdout survive
  // the exec while the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  const int spawned =
      ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent then closes the child's two ends. If it kept the write end of the output pipe,
  // reading would never see end of file after the child's death.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  stdinWrite_ = toChild[1];
  // posix_spawn returns the error number itself, which is why strerror gets `spawned` and not
  // errno.
  if (spawned != 0) {
    ::close(fromChild[0]);
    ::close(stdinWrite_);
    pid_ = -1;
    throw std::runtime_error("cannot start " + executable + ": " + std::strerror(spawned));
  }

  const std::string line = readFirstLine(fromChild[0], std::chrono::seconds(10));
  ::close(fromChild[0]);
  // "PORT 4711" gives 4711 from the sixth character on. Text that is not a number gives 0, which
  // counts as no port.
  if (line.starts_with("PORT ")) port_ = static_cast<unsigned short>(std::atoi(line.c_str() + 5));
  if (port_ == 0) {
    // A destructor does not run for an object whose constructor throws, so the child must be
    // stopped here.
    stop();
    throw std::runtime_error("fake-bedrock did not announce its port (got '" + line + "')");
  }
}

FakeBedrockProcess::~FakeBedrockProcess() { stop(); }

// Ends the child in steps: end of input, SIGTERM, then SIGKILL after five seconds. Both members
// are reset to -1, so a second call does nothing.
void FakeBedrockProcess::stop() {
  if (stdinWrite_ >= 0) {
    ::close(stdinWrite_);
    stdinWrite_ = -1;
  }
  // Also a guard for kill, which takes zero or a negative pid as a group of processes, not as one
  // child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. Its pid means it has been reaped,
  // and -1 is an error; both end the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

std::string FakeBedrockProcess::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Opens a connection for this one request and blocks until the answer is complete. The body is
// returned whatever the HTTP status; connection errors throw.
std::string FakeBedrockProcess::get(std::string_view target) const {
  boost::asio::io_context context;
  boost::beast::tcp_stream stream(context);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  request.keep_alive(false);
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  boost::system::error_code ignored;
  // The server may have closed its side already, so an error here does not matter: the response
  // has been read.
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  return response.body();
}

int FakeBedrockProcess::counter(std::string_view key) const {
  const auto counters = boost::json::parse(get("/_fake/counters")).as_object();
  // A key that was not counted yet is absent from the object, and that reads as 0.
  const auto* value = counters.if_contains(key);
  return value ? static_cast<int>(value->as_int64()) : 0;
}

std::string FakeBedrockProcess::lastRequest() const { return get("/_fake/last-request"); }

}  // namespace velkora::testing
