/*
 * Probes the keyring once and returns either that store or a file-backed one with a warning; the
 * choice is not revisited afterwards.
 */
#include "halvex/core/SecretStore.h"

#include "halvex/core/FileSecretStore.h"
#include "halvex/core/LibsecretSecretStore.h"

namespace halvex {

SecretStoreChoice makeSecretStore(const std::string& service,
                                  const std::filesystem::path& fallbackFile,
                                  std::chrono::milliseconds limit) {
  auto keyring = std::make_shared<LibsecretSecretStore>(service);
  // An empty warning is how a caller can tell the keyring was chosen.
  if (keyring->available(limit)) return {keyring, std::nullopt};
  return {std::make_shared<FileSecretStore>(fallbackFile),
          "No Secret Service answers in this session: secrets are kept in " +
              fallbackFile.string() + " (readable only by you) instead of the keyring."};
}

}  // namespace halvex
