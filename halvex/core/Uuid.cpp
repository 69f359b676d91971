/*
 * Makes, reads, prints and hashes identifiers held as 16 bytes in the order their text shows them.
 * Reading and printing place the dashes at the same spots, so printed text reads back as the same
 * value, while lower-case input comes out in upper case. Making one draws two words from the
 * thread's own engine and needs no lock.
 */
#include "halvex/core/Uuid.h"

#include <cstring>
#include <random>

namespace halvex {

Uuid Uuid::random() {
  // One engine per thread, seeded from the system's entropy source.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  std::array<std::uint8_t, 16> bytes;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t word = engine();
    for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  // Only the top bits are fixed, so 122 stay random: A7 here becomes 47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 16> bytes{};
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // Text positions of the dashes; 32 digits and 4 dashes use up the 36 characters exactly, so
    // pos + 1 stays inside.
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = hex(text[pos]), lo = hex(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace halvex

std::size_t std::hash<halvex::Uuid>::operator()(const halvex::Uuid& id) const noexcept {
  // Looked up for every log entry: two words mixed instead of a loop over 16 bytes.
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, id.bytes().data(), sizeof low);
  std::memcpy(&high, id.bytes().data() + sizeof low, sizeof high);
  // Without the first multiplication, identifiers with two equal halves would all hash to 0.
  return static_cast<std::size_t>((low ^ (high * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL);
}
