/*
 * Hashes a list of string pieces with OpenSSL and turns digests into hex. The overloads end in the
 * prefixed sha256(), which feeds the pieces one after another into the calling thread's context,
 * so callers need not join them first.
 */
#include "velkora/bedrock/Sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace velkora::bedrock {

namespace {

// SHA-256 fetched once: OpenSSL 3's one-shot HMAC() and EVP_sha256() look the
// algorithm up on every call, which costs more than hashing a short string.
const EVP_MD* sha256Algorithm() {
  // Initialized once, even with several threads arriving together. A failed fetch is remembered as
  // null, so later calls throw too.
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (algorithm == nullptr) throw std::runtime_error("SHA-256 is not available");
  return algorithm;
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One context per thread, reset by each EVP_DigestInit_ex2.
EVP_MD_CTX* digestContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context) throw std::runtime_error("cannot allocate a digest context");
  return context.get();
}

}  // namespace

void sha256(std::initializer_list<std::string_view> parts, unsigned char* out) {
  sha256(nullptr, 0, parts, out);
}

void sha256(const unsigned char* prefix, std::size_t prefixSize,
            std::initializer_list<std::string_view> parts, unsigned char* out) {
  EVP_MD_CTX* context = digestContext();
  // Starting with an init also discards whatever an earlier hash that failed midway left in the
  // context. A prefixSize of 0 skips the prefix, which may then be null.
  bool ok = EVP_DigestInit_ex2(context, sha256Algorithm(), nullptr) == 1 &&
            (prefixSize == 0 || EVP_DigestUpdate(context, prefix, prefixSize) == 1);
  for (const auto part : parts) ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context, out, &length) != 1 || length != kSha256Size) {
    throw std::runtime_error("SHA-256 failed");
  }
}

Sha256Hex sha256HexOf(std::initializer_list<std::string_view> parts) {
  Sha256Digest digest;
  sha256(parts, digest.data());
  Sha256Hex hex;
  hexInto(digest.data(), digest.size(), hex.data());
  return hex;
}

std::string sha256Hex(std::string_view data) { return std::string(view(sha256HexOf({data}))); }

void hexInto(const unsigned char* data, std::size_t size, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xAF becomes 'a', then 'f'.
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
}

std::string_view view(const Sha256Hex& hex) { return {hex.data(), hex.size()}; }

// The raw 32 bytes, not hex, for feeding one digest into the next step. The view borrows from
// `digest` and must not outlive it.
std::string_view view(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace velkora::bedrock
