#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkora::bedrock {

// The binary framing of `application/vnd.amazon.eventstream` bodies: big-endian
// length prelude with its own CRC-32, typed headers, an opaque payload and a
// CRC-32 over the whole message (the zlib/IEEE CRC, not CRC-32C).

// A frame that cannot be decoded or a message that cannot be encoded. After a
// decoder has thrown it, the stream is desynchronised: every later call throws too.
class EventStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Header value types 6 (byte array) and 7 (string) carry the same bytes; the wrapper
// keeps them apart.
struct EventStreamBytes {
  std::string bytes;
  bool operator==(const EventStreamBytes&) const = default;
};

// Type 8: milliseconds since the Unix epoch.
struct EventStreamTimestamp {
  std::int64_t millisecondsSinceEpoch = 0;
  bool operator==(const EventStreamTimestamp&) const = default;
};

// Type 9: sixteen raw bytes.
struct EventStreamUuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const EventStreamUuid&) const = default;
};

// One value of each wire type: bool (types 0 and 1), int8 (2), int16 (3), int32 (4),
// int64 (5), byte array (6), string (7), timestamp (8), uuid (9).
using EventStreamHeaderValue =
    std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, EventStreamBytes,
                 std::string, EventStreamTimestamp, EventStreamUuid>;

struct EventStreamHeader {
  std::string name;
  EventStreamHeaderValue value;
  bool operator==(const EventStreamHeader&) const = default;
};

struct EventStreamMessage {
  std::vector<EventStreamHeader> headers;  // in wire order
  std::string payload;

  // The value of the first header with exactly this name when it is a string
  // (type 7); none when it is missing or of another type. The view lives as long
  // as the message is not modified.
  std::optional<std::string_view> stringHeader(std::string_view name) const;

  bool operator==(const EventStreamMessage&) const = default;
};

// Bounds a peer may not exceed; larger announced lengths are rejected before any
// byte of the frame is buffered beyond its prelude.
inline constexpr std::size_t kEventStreamMaxHeadersLength = 128 * 1024;
inline constexpr std::size_t kEventStreamMaxPayloadLength = 24 * 1024 * 1024;

// Incremental decoder: bytes go in as they arrive, split anywhere; whole messages
// come out in order. Not thread-safe; one decoder per stream.
class EventStreamDecoder {
 public:
  // Appends received bytes. Never throws EventStreamError itself; checks happen in next().
  void feed(std::string_view bytes);

  // The next complete message, or none until more bytes are fed. Throws
  // EventStreamError on a bad prelude CRC, an impossible or oversized length, a bad
  // message CRC or a malformed header block.
  std::optional<EventStreamMessage> next();

  // Call at the end of the body: throws EventStreamError when a partial message
  // remains buffered (a truncated stream). Messages still decodable must have
  // been taken with next() first.
  void finish() const;

  // Bytes fed but not yet consumed as messages.
  std::size_t bufferedBytes() const noexcept { return buffer_.size() - offset_; }

 private:
  [[noreturn]] void fail(const std::string& message);

  std::string buffer_;
  std::size_t offset_ = 0;
  std::optional<std::string> failure_;
};

// The wire bytes of `message`. Throws EventStreamError when a header name is empty
// or longer than 255 bytes, a string or byte-array value exceeds 65535 bytes, or
// the header block or payload exceeds the limits above.
std::string encodeEventStreamMessage(const EventStreamMessage& message);

}  // namespace velkora::bedrock
