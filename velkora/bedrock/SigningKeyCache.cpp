/*
 * Derives signing keys by a chain of HMACs and keeps the last few per thread. find() compares the
 * inputs with each slot and, when none matches, wipes the next slot in turn and fills it anew.
 * Each slot also holds an HmacKey already set from the derived key, so a hit goes straight to
 * signing.
 */
#include "velkora/bedrock/SigningKeyCache.h"

#include <openssl/crypto.h>

#include <cstring>

namespace velkora::bedrock {

void deriveSigningKey(std::string_view secretAccessKey, std::string_view date,
                      std::string_view region, std::string_view service, Sha256Digest& out) {
  HmacKey key;
  {
    // The seed holds the secret in clear; it is not left behind in memory.
    unsigned char seed[kSha256BlockSize];
    constexpr std::string_view kPrefix = "AWS4";
    // The stack buffer holds 64 bytes, so with the four of "AWS4" it takes secrets of up to 60
    // characters; a 40-character one fills 44.
    if (kPrefix.size() + secretAccessKey.size() <= sizeof seed) {
      std::memcpy(seed, kPrefix.data(), kPrefix.size());
      std::memcpy(seed + kPrefix.size(), secretAccessKey.data(), secretAccessKey.size());
      key.set(std::string_view(reinterpret_cast<const char*>(seed),
                               kPrefix.size() + secretAccessKey.size()));
      OPENSSL_cleanse(seed, sizeof seed);
    } else {
      std::string longSeed(kPrefix);
      longSeed += secretAccessKey;
      key.set(longSeed);
      OPENSSL_cleanse(longSeed.data(), longSeed.size());
    }
  }
  // Each HMAC result becomes the key of the next step, so date, region, service and the closing
  // constant must stay in this order.
  Sha256Digest step = key.mac({date});
  key.set(view(step));
  step = key.mac({region});
  key.set(view(step));
  step = key.mac({service});
  key.set(view(step));
  out = key.mac({"aws4_request"});
  OPENSSL_cleanse(step.data(), step.size());
}

std::string signingKey(std::string_view secretAccessKey, std::string_view date,
                       std::string_view region, std::string_view service) {
  Sha256Digest key;
  deriveSigningKey(secretAccessKey, date, region, service, key);
  std::string out(view(key));
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

SigningKeyCache::~SigningKeyCache() {
  for (auto& slot : slots_) wipe(slot);
}

SigningKeyCache& SigningKeyCache::forThisThread() {
  thread_local SigningKeyCache cache;
  return cache;
}

const SigningKeyCache::Slot& SigningKeyCache::find(std::string_view secret, std::string_view date,
                                                   std::string_view region,
                                                   std::string_view service) {
  for (auto& slot : slots_) {
    // CRYPTO_memcmp reads secret.size() bytes from both sides, so the sizes must be equal first.
    // Its running time does not depend on where the contents differ.
    if (slot.used && slot.date == date && slot.region == region && slot.service == service &&
        slot.secret.size() == secret.size() &&
        CRYPTO_memcmp(slot.secret.data(), secret.data(), secret.size()) == 0) {
      return slot;
    }
  }
  // Slots are replaced in turn, and a hit does not change the turn: after four derivations the
  // fifth takes the first slot, even if that one was just used.
  Slot& slot = slots_[next_];
  next_ = (next_ + 1) % slots_.size();
  // Wiping also clears `used`, which is set again only at the end, so a derivation that throws
  // leaves an unused slot rather than one with mixed contents.
  wipe(slot);
  deriveSigningKey(secret, date, region, service, slot.key);
  slot.hmac.set(view(slot.key));
  slot.secret.assign(secret);
  slot.date.assign(date);
  slot.region.assign(region);
  slot.service.assign(service);
  slot.used = true;
  return slot;
}

void SigningKeyCache::wipe(Slot& slot) {
  // Overwritten before clear(), which only resets the length and would leave the characters in the
  // buffer.
  OPENSSL_cleanse(slot.secret.data(), slot.secret.size());
  slot.secret.clear();
  OPENSSL_cleanse(slot.key.data(), slot.key.size());
  slot.hmac.wipe();
  slot.used = false;
}

std::string cachedSigningKey(std::string_view secretAccessKey, std::string_view date,
                             std::string_view region, std::string_view service) {
  return std::string(
      view(SigningKeyCache::forThisThread().find(secretAccessKey, date, region, service).key));
}

}  // namespace velkora::bedrock
