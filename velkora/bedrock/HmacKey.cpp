/*
 * set() turns the key into two XORed blocks once, and each mac() hashes the parts after the inner
 * block, then that digest after the outer one.
 */
#include "velkora/bedrock/HmacKey.h"

#include <openssl/crypto.h>

#include <cstring>

namespace velkora::bedrock {

void HmacKey::set(std::string_view key) {
  unsigned char block[kSha256BlockSize] = {};
  // A key longer than a block is replaced by its digest; the rest of the block stays zero.
  if (key.size() > kSha256BlockSize) {
    sha256({key}, block);
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  for (std::size_t i = 0; i < kSha256BlockSize; ++i) {
    inner_[i] = block[i] ^ 0x36;
    outer_[i] = block[i] ^ 0x5c;
  }
  // Unlike a plain memset, this wipe isn't optimised away.
  OPENSSL_cleanse(block, sizeof block);
}

void HmacKey::wipe() {
  OPENSSL_cleanse(inner_, sizeof inner_);
  OPENSSL_cleanse(outer_, sizeof outer_);
}

Sha256Digest HmacKey::mac(std::initializer_list<std::string_view> parts) const {
  unsigned char innerHash[kSha256Size];
  sha256(inner_, sizeof inner_, parts, innerHash);
  Sha256Digest result;
  sha256(outer_, sizeof outer_,
         {std::string_view(reinterpret_cast<const char*>(innerHash), sizeof innerHash)},
         result.data());
  return result;
}

}  // namespace velkora::bedrock
