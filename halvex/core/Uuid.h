#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// A 128-bit universally unique identifier. Value type, freely copyable.
class Uuid {
 public:
  // The nil identifier (all zero); use random() for a fresh one.
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random (version 4) identifier. Thread-safe.
  static Uuid random();
  // Reads the 8-4-4-4-12 hexadecimal form, either case; none when malformed.
  static std::optional<Uuid> parse(std::string_view text);

  // Upper-case 8-4-4-4-12 text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string uuidString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace halvex

template <>
struct std::hash<halvex::Uuid> {
  std::size_t operator()(const halvex::Uuid& id) const noexcept;
};
