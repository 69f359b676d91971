#pragma once

#include <initializer_list>
#include <string_view>

#include "velkora/bedrock/Sha256.h"

namespace velkora::bedrock {

// An HMAC-SHA256 (RFC 2104) key made ready: its two padded blocks, so a key used many
// times is padded once. They are the key in thin disguise: they are wiped when replaced,
// by wipe() and on destruction, and never copied. mac() is safe on several threads at
// once; set() and wipe() are not. Throws std::runtime_error when OpenSSL cannot hash.
class HmacKey {
 public:
  HmacKey() = default;
  explicit HmacKey(std::string_view key) { set(key); }
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;
  ~HmacKey() { wipe(); }

  void set(std::string_view key);
  void wipe();

  // HMAC-SHA256 over the concatenation of `parts`.
  Sha256Digest mac(std::initializer_list<std::string_view> parts) const;

 private:
  unsigned char inner_[kSha256BlockSize] = {};
  unsigned char outer_[kSha256BlockSize] = {};
};

}  // namespace velkora::bedrock
