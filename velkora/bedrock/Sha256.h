#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velkora::bedrock {

// SHA-256 for request signing, where the inputs are many and short. Thread-safe: each
// thread hashes with its own digest context, kept for the thread's life. Throws
// std::runtime_error when OpenSSL cannot hash.

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha256BlockSize = 64;
using Sha256Digest = std::array<unsigned char, kSha256Size>;
using Sha256Hex = std::array<char, 2 * kSha256Size>;  // lower-case, not terminated

// The digest of the concatenation of `parts` into `out` (kSha256Size bytes).
void sha256(std::initializer_list<std::string_view> parts, unsigned char* out);
// The same with `prefix` (`prefixSize` bytes) hashed first.
void sha256(const unsigned char* prefix, std::size_t prefixSize,
            std::initializer_list<std::string_view> parts, unsigned char* out);

// Lower-case hex of the digest of the concatenation of `parts`, without an allocation.
Sha256Hex sha256HexOf(std::initializer_list<std::string_view> parts);
// Lower-case hex of SHA-256 over `data`.
std::string sha256Hex(std::string_view data);

// Lower-case hex of `size` bytes of `data` into `out` (2 * size chars).
void hexInto(const unsigned char* data, std::size_t size, char* out);

std::string_view view(const Sha256Hex& hex);
std::string_view view(const Sha256Digest& digest);

}  // namespace velkora::bedrock
