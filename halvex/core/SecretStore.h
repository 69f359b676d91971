#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvex {

// A secret store could not be read or written. The message names the store and
// the account, never the secret.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A store of small secrets (API keys), one text per account of one service.
//
// Implementations are safe to call from any thread; calls may block briefly
// (a D-Bus round trip or a file write). A failed write leaves the earlier
// secret in place.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret stored for `account`; none when there is none.
  // Throws SecretStoreError when the store cannot be read.
  virtual std::optional<std::string> read(const std::string& account) = 0;
  // Adds the secret or replaces the stored one; an empty text is stored like any
  // other. Throws SecretStoreError, the earlier secret unchanged.
  virtual void write(const std::string& account, const std::string& secret) = 0;
  // Deletes the account's secret; a missing one is no error. Throws SecretStoreError.
  virtual void remove(const std::string& account) = 0;
};

// The store a program should use, and why it is that one.
struct SecretStoreChoice {
  std::shared_ptr<SecretStore> store;
  // Set when the Secret Service did not answer and `fallbackFile` is used instead;
  // says so in words fit for the user's log.
  std::optional<std::string> warning;
};

// The Secret Service of the desktop session (service name `service`) when one
// answers within `limit`; otherwise a file store at `fallbackFile` (mode 0600).
SecretStoreChoice makeSecretStore(const std::string& service,
                                  const std::filesystem::path& fallbackFile,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace halvex
