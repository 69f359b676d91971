#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::testing {

// Runs the fake-bedrock program (see tests/support/fake_bedrock) on an ephemeral
// port of 127.0.0.1 for the lifetime of this object. The constructor returns once
// the program listens; the destructor stops it and waits for it. The program also
// stops by itself when this process dies (it watches the pipe on its stdin).
// Not copyable or movable; use from one thread.
class FakeBedrockProcess {
 public:
  struct Credential {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::optional<std::string> sessionToken;
  };
  struct Options {
    std::string region = "us-west-2";         // the region signatures must be scoped to
    std::optional<std::string> apiKey;        // the accepted bearer key, if any
    std::vector<Credential> credentials;      // the accepted signing credentials
    std::vector<std::string> extraArguments;  // passed through, e.g. {"--clock-tolerance", "1"}
  };

  // Throws std::runtime_error when the program cannot be started or does not
  // announce its port within ten seconds. `executable` defaults to the built program.
  explicit FakeBedrockProcess(Options options, std::string executable = defaultExecutable());
  ~FakeBedrockProcess();
  FakeBedrockProcess(const FakeBedrockProcess&) = delete;
  FakeBedrockProcess& operator=(const FakeBedrockProcess&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>", for AWS_ENDPOINT_URL_BEDROCK_RUNTIME and the like.
  std::string endpoint() const;

  // How many requests the fake's script has counted under `key` (e.g.
  // "@throttle my-key"); 0 when none.
  int counter(std::string_view key) const;
  // The last Bedrock request as JSON: {"method","target","headers":[[n,v]...],"body"},
  // secrets redacted.
  std::string lastRequest() const;
  // The body of a GET on one of the fake's control routes (blocking).
  std::string get(std::string_view target) const;

  static std::string defaultExecutable();

 private:
  void stop();

  pid_t pid_ = -1;
  int stdinWrite_ = -1;
  unsigned short port_ = 0;
};

}  // namespace velkora::testing
