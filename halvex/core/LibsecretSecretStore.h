#pragma once

#include <chrono>
#include <string>

#include "halvex/core/SecretStore.h"

namespace halvex {

// Secrets kept by the desktop's Secret Service (over D-Bus, through libsecret), in
// its default collection, as items labelled "<service> (<account>)" with the
// attributes service and account.
//
// Construction does not contact the service; available() does. Thread-safe.
class LibsecretSecretStore final : public SecretStore {
 public:
  explicit LibsecretSecretStore(std::string service);

  // True when a Secret Service answers a lookup in the current session within
  // `limit`; a bus or service that does not answer is given up on then (the D-Bus
  // timeouts alone would hold the caller for close to a minute).
  bool available(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  std::optional<std::string> read(const std::string& account) override;
  // A secret containing a NUL byte cannot be stored (SecretStoreError).
  void write(const std::string& account, const std::string& secret) override;
  void remove(const std::string& account) override;

 private:
  std::string service_;
};

}  // namespace halvex
