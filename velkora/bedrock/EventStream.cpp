/*
 * Turns bytes into event stream messages and back. On the way in, feed() only appends to a buffer,
 * and next() checks the prelude at offset_, waits until the whole frame is there, verifies the
 * message CRC, then parses the headers, copies the payload and moves offset_ past the frame. The
 * first decoding failure is stored, and next() and finish() throw it again from then on. The
 * encoder writes the same layout under the same size limits.
 */
#include "velkora/bedrock/EventStream.h"

#include <zlib.h>

#include <cstring>
#include <type_traits>

namespace velkora::bedrock {

namespace {

constexpr std::size_t kPreludeLength = 12;  // total length, headers length, prelude CRC
// The 4 is the trailing message CRC, so a message with no headers and no payload is 16 bytes long.
constexpr std::size_t kMinimumMessageLength = kPreludeLength + 4;
constexpr std::size_t kMaxMessageLength =
    kMinimumMessageLength + kEventStreamMaxHeadersLength + kEventStreamMaxPayloadLength;

// `seed` continues an earlier checksum: passing the CRC of bytes 0 to 7 and the data from byte 8
// on gives the CRC of the whole run.
std::uint32_t crc32Of(const char* data, std::size_t size, std::uint32_t seed = 0) {
  return static_cast<std::uint32_t>(
      ::crc32_z(seed, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

// Bytes 01 02 give (1 << 8) | 2 = 258. The cast to uint8_t matters where char is signed: a byte of
// 0x80 or more would otherwise sign-extend and overwrite the higher bits. `width` is at most 8.
std::uint64_t readBigEndian(const char* data, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(data[i]);
  }
  return value;
}

// Writes the highest byte first: 258 in width 2 becomes 01 02. Bits above `width` bytes are
// dropped silently, so callers must check the range beforehand.
void appendBigEndian(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i > 0; --i) {
    out.push_back(static_cast<char>((value >> (8 * (i - 1))) & 0xFF));
  }
}

// Reads the header block of one message; `end` is one past its last byte.
class HeaderReader {
 public:
  HeaderReader(const char* begin, const char* end) : p_(begin), end_(end) {}

  std::vector<EventStreamHeader> readAll() {
    std::vector<EventStreamHeader> headers;
    // need() keeps p_ from passing end_, so the loop ends exactly at the end of the block or by an
    // exception. An empty block gives no headers.
    while (p_ != end_) {
      EventStreamHeader header;
      const std::size_t nameLength = take(1, "header name length");
      if (nameLength == 0) throw EventStreamError("event stream header with an empty name");
      header.name = takeBytes(nameLength, "header name");
      header.value = readValue(take(1, "header value type"));
      headers.push_back(std::move(header));
    }
    return headers;
  }

 private:
  EventStreamHeaderValue readValue(std::uint64_t type) {
    switch (type) {
      // Types 0 and 1 carry no value bytes; the type itself is the value.
      case 0:
        return true;
      case 1:
        return false;
      case 2:
        // The narrowing casts bring back the sign: a byte 0xFF is read as 255 and becomes -1.
        return static_cast<std::int8_t>(take(1, "byte header"));
      case 3:
        return static_cast<std::int16_t>(take(2, "short header"));
      case 4:
        return static_cast<std::int32_t>(take(4, "integer header"));
      case 5:
        return static_cast<std::int64_t>(take(8, "long header"));
      case 6:
        return EventStreamBytes{takeBytes(take(2, "byte array length"), "byte array")};
      case 7:
        return takeBytes(take(2, "string length"), "string header");
      case 8:
        return EventStreamTimestamp{static_cast<std::int64_t>(take(8, "timestamp header"))};
      case 9: {
        EventStreamUuid uuid;
        // need() checks the bounds without moving p_, so the step over the 16 bytes is made
        // separately.
        std::memcpy(uuid.bytes.data(), need(16, "uuid header"), 16);
        p_ += 16;
        return uuid;
      }
      default:
        // An unknown type has an unknown width, so nothing after it can be trusted.
        throw EventStreamError("event stream header of unknown type " + std::to_string(type));
    }
  }

  const char* need(std::size_t count, const char* what) {
    // Compares against the bytes left instead of forming p_ + count, which could point outside the
    // buffer.
    if (static_cast<std::size_t>(end_ - p_) < count) {
      throw EventStreamError(std::string("event stream header block ends inside a ") + what);
    }
    return p_;
  }

  std::uint64_t take(std::size_t width, const char* what) {
    const std::uint64_t value = readBigEndian(need(width, what), width);
    p_ += width;
    return value;
  }

  std::string takeBytes(std::size_t count, const char* what) {
    std::string bytes(need(count, what), count);
    p_ += count;
    return bytes;
  }

  const char* p_;
  const char* end_;
};

void appendSizedBytes(std::string& out, const std::string& bytes, const std::string& name) {
  // The length goes out in two bytes. Without this check a size of 65536 would be written as 0,
  // and a reader would take the value's bytes for further headers.
  if (bytes.size() > 0xFFFF) {
    throw EventStreamError("event stream header value too long: " + name);
  }
  appendBigEndian(out, bytes.size(), 2);
  out += bytes;
}

}  // namespace

std::optional<std::string_view> EventStreamMessage::stringHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (header.name == name) {
      if (const auto* text = std::get_if<std::string>(&header.value)) return *text;
      // The first header of that name decides; a later one is not tried even if it holds a string.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void EventStreamDecoder::feed(std::string_view bytes) {
  // Consumed bytes are dropped only once they dominate the buffer, so a long stream
  // of small frames costs amortised constant copying per byte.
  if (offset_ > 0 && (offset_ == buffer_.size() || offset_ >= buffer_.size() / 2)) {
    // With 100 bytes buffered and 60 consumed, the other 40 move to the front; with only 40
    // consumed, nothing moves yet. offset_ must be reset together with the erase.
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
}

void EventStreamDecoder::fail(const std::string& message) {
  // Stored before throwing, so that later calls repeat the same message instead of decoding from a
  // position that can't be relied on.
  failure_ = message;
  throw EventStreamError(message);
}

std::optional<EventStreamMessage> EventStreamDecoder::next() {
  if (failure_) throw EventStreamError(*failure_);
  const std::size_t available = buffer_.size() - offset_;
  if (available < kPreludeLength) return std::nullopt;

  // Points into buffer_, so it holds only while the buffer is unchanged, which is the case
  // throughout this method.
  const char* frame = buffer_.data() + offset_;
  const auto totalLength = static_cast<std::size_t>(readBigEndian(frame, 4));
  const auto headersLength = static_cast<std::size_t>(readBigEndian(frame + 4, 4));
  const auto preludeCrc = static_cast<std::uint32_t>(readBigEndian(frame + 8, 4));
  // The lengths are only believed once their own CRC matches; otherwise a single
  // flipped bit could make us wait forever for a frame that never comes.
  if (crc32Of(frame, 8) != preludeCrc) fail("event stream prelude CRC mismatch");
  // Must come before the subtractions below: they are unsigned, and a total of 10 minus 16 would
  // wrap to a huge number and let the next check pass.
  if (totalLength < kMinimumMessageLength) {
    fail("event stream message length " + std::to_string(totalLength) + " is too short");
  }
  // A total of 40 leaves 24 bytes for headers and payload together, so a headers length of 25 is
  // refused.
  if (headersLength > totalLength - kMinimumMessageLength) {
    fail("event stream headers length " + std::to_string(headersLength) +
         " exceeds the message length " + std::to_string(totalLength));
  }
  if (headersLength > kEventStreamMaxHeadersLength) {
    fail("event stream headers length " + std::to_string(headersLength) + " exceeds the limit");
  }
  // The total alone isn't enough: with short headers, a payload over its own limit could still fit
  // under kMaxMessageLength.
  if (totalLength > kMaxMessageLength ||
      totalLength - headersLength - kMinimumMessageLength > kEventStreamMaxPayloadLength) {
    fail("event stream message length " + std::to_string(totalLength) + " exceeds the limit");
  }
  // Nothing has been consumed, so the next call reads and checks the same prelude again.
  if (available < totalLength) return std::nullopt;

  const auto messageCrc = static_cast<std::uint32_t>(readBigEndian(frame + totalLength - 4, 4));
  // Continues from the prelude CRC over everything from byte 8 up to the trailing CRC, which is
  // totalLength - 8 - 4 bytes. For an empty 16-byte message that is just the 4 bytes of the
  // prelude CRC.
  if (crc32Of(frame + 8, totalLength - 12, preludeCrc) != messageCrc) {
    fail("event stream message CRC mismatch");
  }

  EventStreamMessage message;
  const char* headersBegin = frame + kPreludeLength;
  // The reader knows nothing of the decoder, so its error is passed through fail() to be stored as
  // well.
  try {
    message.headers = HeaderReader(headersBegin, headersBegin + headersLength).readAll();
  } catch (const EventStreamError& error) {
    fail(error.what());
  }
  const char* payloadBegin = headersBegin + headersLength;
  // The payload is copied out, because a later feed() may erase or reallocate the buffer.
  message.payload.assign(payloadBegin, frame + totalLength - 4);
  offset_ += totalLength;
  return message;
}

void EventStreamDecoder::finish() const {
  if (failure_) throw EventStreamError(*failure_);
  if (bufferedBytes() != 0) {
    throw EventStreamError("event stream truncated: " + std::to_string(bufferedBytes()) +
                           " bytes of an incomplete message at the end of the body");
  }
}

std::string encodeEventStreamMessage(const EventStreamMessage& message) {
  // Built apart from the output, since the prelude must state the block's length before the block
  // itself.
  std::string headers;
  for (const auto& header : message.headers) {
    if (header.name.empty() || header.name.size() > 255) {
      throw EventStreamError("event stream header name must be 1 to 255 bytes");
    }
    headers.push_back(static_cast<char>(header.name.size()));
    headers += header.name;
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, bool>) {
            // True is type 0 and false is type 1, the reverse of the usual numbers, as readValue()
            // expects.
            headers.push_back(value ? 0 : 1);
          } else if constexpr (std::is_same_v<T, std::int8_t>) {
            headers.push_back(2);
            appendBigEndian(headers, static_cast<std::uint8_t>(value), 1);
          } else if constexpr (std::is_same_v<T, std::int16_t>) {
            headers.push_back(3);
            // Signed values travel as two's complement: -2 is written as FF FE, and the cast in
            // readValue() turns it back into -2.
            appendBigEndian(headers, static_cast<std::uint16_t>(value), 2);
          } else if constexpr (std::is_same_v<T, std::int32_t>) {
            headers.push_back(4);
            appendBigEndian(headers, static_cast<std::uint32_t>(value), 4);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            headers.push_back(5);
            appendBigEndian(headers, static_cast<std::uint64_t>(value), 8);
          } else if constexpr (std::is_same_v<T, EventStreamBytes>) {
            headers.push_back(6);
            appendSizedBytes(headers, value.bytes, header.name);
          } else if constexpr (std::is_same_v<T, std::string>) {
            headers.push_back(7);
            appendSizedBytes(headers, value, header.name);
          } else if constexpr (std::is_same_v<T, EventStreamTimestamp>) {
            headers.push_back(8);
            appendBigEndian(headers, static_cast<std::uint64_t>(value.millisecondsSinceEpoch), 8);
          } else {
            // Only the uuid is left here. A type added to the variant needs its own branch above,
            // or it ends up here.
            headers.push_back(9);
            headers.append(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
          }
        },
        header.value);
  }
  // These are the limits next() enforces, and they also keep both lengths well within their
  // four-byte fields.
  if (headers.size() > kEventStreamMaxHeadersLength) {
    throw EventStreamError("event stream header block exceeds the limit");
  }
  if (message.payload.size() > kEventStreamMaxPayloadLength) {
    throw EventStreamError("event stream payload exceeds the limit");
  }

  const std::size_t total = kMinimumMessageLength + headers.size() + message.payload.size();
  std::string out;
  out.reserve(total);
  appendBigEndian(out, total, 4);
  appendBigEndian(out, headers.size(), 4);
  // Has to be computed while `out` holds exactly the two lengths.
  const std::uint32_t preludeCrc = crc32Of(out.data(), 8);
  appendBigEndian(out, preludeCrc, 4);
  out += headers;
  out += message.payload;
  // `out` now ends with the payload, so this covers the same bytes that next() verifies.
  appendBigEndian(out, crc32Of(out.data() + 8, out.size() - 8, preludeCrc), 4);
  return out;
}

}  // namespace velkora::bedrock
