#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "velkora/bedrock/HmacKey.h"
#include "velkora/bedrock/Sha256.h"

namespace velkora::bedrock {

// The four-step derivation of the signing key for one day ("YYYYMMDD"), region and
// service, into `out`. Leaves no copy of the secret behind in memory.
void deriveSigningKey(std::string_view secretAccessKey, std::string_view date,
                      std::string_view region, std::string_view service, Sha256Digest& out);

// The 32-byte derived signing key (raw bytes) for one day, region and service.
std::string signingKey(std::string_view secretAccessKey, std::string_view date,
                       std::string_view region, std::string_view service);

// The signing keys this thread used last, with the inputs they came from. A key
// changes only with the day, region, service or secret, so a thread signing many
// requests derives it once; every input is compared in full, so a refreshed secret
// or a new day never meets a stale key. Per thread (forThisThread()), so signing takes
// no lock; the secrets and keys kept here are wiped when replaced and when the thread
// ends. A Slot found stays valid until this thread's next find().
class SigningKeyCache {
 public:
  struct Slot {
    std::string secret;
    std::string date;
    std::string region;
    std::string service;
    Sha256Digest key{};
    HmacKey hmac;  // `key`, ready to sign with
    bool used = false;
  };

  SigningKeyCache() = default;
  SigningKeyCache(const SigningKeyCache&) = delete;
  SigningKeyCache& operator=(const SigningKeyCache&) = delete;
  ~SigningKeyCache();

  static SigningKeyCache& forThisThread();

  // The slot of these inputs, derived now when none matches (replacing the oldest).
  const Slot& find(std::string_view secret, std::string_view date, std::string_view region,
                   std::string_view service);

 private:
  static void wipe(Slot& slot);

  // A few: a thread may alternate between regions, or sign with old and refreshed
  // credentials for a while.
  std::array<Slot, 4> slots_;
  std::size_t next_ = 0;
};

// signingKey() through this thread's cache: derived once per secret, day, region and
// service, then reused while all four stay the same (every one is compared in full).
std::string cachedSigningKey(std::string_view secretAccessKey, std::string_view date,
                             std::string_view region, std::string_view service);

}  // namespace velkora::bedrock
