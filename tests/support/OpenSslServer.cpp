/*
 * Runs the openssl command-line tool as a TLS server for a test. The constructor picks a port,
 * spawns the tool and polls until the port accepts connections; the destructor terminates and
 * reaps it. Nothing is thrown when the start fails: server_ stays -1 or the port stays closed, and
 * ready() reports either.
 */
#include "tests/support/OpenSslServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

extern char** environ;

namespace velkora::testing {
namespace {

// Looks the program up in PATH and gives it this process's environment, with all three standard
// streams on /dev/null. Returns -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The zeroed address asks for port 0, so the system picks a free one; closing the probe releases
// it for the tool to bind.
int freePort() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace

OpenSslServer::OpenSslServer(const std::string& certificate, const std::string& key) {
  port_ = freePort();
  server_ = spawn({"openssl", "s_server", "-quiet", "-www", "-accept",
                   "127.0.0.1:" + std::to_string(port_), "-cert", certificate, "-key", key});
  // Up to 500 tries 10 ms apart, so about five seconds of sleep at most; a failed spawn skips the
  // loop.
  for (int attempt = 0; attempt < 500 && server_ > 0 && !accepting(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

OpenSslServer::~OpenSslServer() {
  // The guard matters: kill() with pid -1 would signal every process this one may signal.
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
}

bool OpenSslServer::ready() const { return server_ > 0 && accepting(); }

std::string OpenSslServer::url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + "/";
}

// A plain TCP connect, closed at once without a TLS handshake, so it shows that the port listens
// and not that the certificate works.
bool OpenSslServer::accepting() const {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return connected;
}

}  // namespace velkora::testing
