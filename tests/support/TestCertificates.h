#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace velkora::testing {

// Keys and certificates made on the spot for TLS tests (P-256, SHA-256), written as
// PEM files into a folder the caller owns: a certificate authority of its own, and
// server certificates it issues with any validity, or that sign themselves. Throws
// std::runtime_error when OpenSSL cannot make or write one.
class TestCertificates {
 public:
  struct Issued {
    std::string certificate;  // file paths
    std::string key;
  };

  explicit TestCertificates(std::filesystem::path folder);

  // The authority's certificate: what SSL_CERT_FILE names to trust it.
  const std::string& authority() const { return authority_.certificate; }

  // A certificate for the IP address `ip` (as its subject alternative name), valid
  // from now + `notBefore` to now + `notAfter`, issued by the authority or, with
  // `selfSigned`, by itself.
  Issued issue(const std::string& ip, std::chrono::seconds notBefore, std::chrono::seconds notAfter,
               bool selfSigned = false);

 private:
  std::filesystem::path folder_;
  Issued authority_;
  int serial_ = 1;
};

}  // namespace velkora::testing
