#pragma once

#include <sys/types.h>

#include <string>

namespace velkora::testing {

// A TLS server on 127.0.0.1 with the given certificate and key, run with the openssl
// command-line tool ("s_server -www": a GET is answered with a status page) for the
// object's lifetime. ready() is false when the tool is missing or did not start.
class OpenSslServer {
 public:
  OpenSslServer(const std::string& certificate, const std::string& key);
  ~OpenSslServer();
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  bool ready() const;
  // "https://<host>:<port>/"; `host` must lead to 127.0.0.1.
  std::string url(const std::string& host = "127.0.0.1") const;

 private:
  bool accepting() const;

  int port_ = 0;
  pid_t server_ = -1;
};

}  // namespace velkora::testing
