/*
 * Tests the event-stream decoder and encoder against fixed frames and against damaged ones built
 * here. A frame is a 12-byte prelude (total length, header length, CRC of those two), then the
 * header block, the payload and a CRC over all before it. Bytes go in through feed, whole messages
 * come out of next until it returns nothing, and finish reports a stream that stopped inside a
 * frame. The small helpers compute valid CRCs, so that a bad length or header is reached instead
 * of being masked by a checksum error.
 */
#include "velkora/bedrock/EventStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velkora::bedrock {
namespace {

std::string fromHex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time; an odd digit at the end is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

void putBigEndian(std::string& out, std::uint32_t value) {
  // Appends the highest byte first, the cast keeping the low eight bits of each shift: 159 becomes
  // 00 00 00 9f.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t crcOf(std::string_view bytes) {
  // Uses zlib's CRC-32, so the expected checksums do not come from the code under test.
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A frame with valid lengths and CRCs around an arbitrary header block, to reach
// the header parser with bytes the encoder would never produce.
std::string frameAround(std::string_view headerBlock, std::string_view payload) {
  std::string frame;
  // The 16 bytes are the 12-byte prelude plus the message CRC at the end; the total length counts
  // itself.
  putBigEndian(frame, static_cast<std::uint32_t>(16 + headerBlock.size() + payload.size()));
  putBigEndian(frame, static_cast<std::uint32_t>(headerBlock.size()));
  // The argument is computed before anything is appended, so this CRC covers just the two lengths.
  putBigEndian(frame, crcOf(frame));
  frame.append(headerBlock).append(payload);
  // Covers everything so far, the prelude CRC included.
  putBigEndian(frame, crcOf(frame));
  return frame;
}

// A prelude with a valid CRC announcing the given lengths, and nothing after it.
std::string preludeOnly(std::uint32_t total, std::uint32_t headers) {
  std::string prelude;
  // The lengths may contradict each other or the data; the valid CRC makes the decoder judge the
  // lengths themselves.
  putBigEndian(prelude, total);
  putBigEndian(prelude, headers);
  putBigEndian(prelude, crcOf(prelude));
  return prelude;
}

EventStreamMessage eventMessage(std::string eventType, std::string payload) {
  // Header order matters, because the reference frames are compared byte for byte with what the
  // encoder writes.
  return {{{":event-type", std::move(eventType)},
           {":content-type", std::string("application/json")},
           {":message-type", std::string("event")}},
          std::move(payload)};
}

// A frame in hex beside the message it stands for, usable for decoding and encoding alike.
struct Vector {
  const char* name;
  const char* hex;
  EventStreamMessage message;
};

// Frames built and checked by an independent implementation of the format.
std::vector<Vector> referenceVectors() {
  EventStreamUuid uuid;
  const std::string uuidBytes = fromHex("12345678123456781234567812345678");
  std::copy(uuidBytes.begin(), uuidBytes.end(), uuid.bytes.begin());
  // The "empty" frame shows the layout at its smallest: 00000010 is the total length of 16,
  // 00000000 the header length, and two CRCs follow. In "allHeaderTypes" a header is name length,
  // name, type and value: 01 73 03 fed4 is "s", type 3, -300. True and false are types of their
  // own with no value bytes. Later tests pick entries by index, so the order must stay.
  return {
      {"contentBlockDelta",
       "0000009f00000057c37babff0b3a6576656e742d74797065070011636f6e74656e74426c6f636b44656c74610d"
       "3a636f6e74656e742d747970650700106170706c69636174696f6e2f6a736f6e0d3a6d6573736167652d747970"
       "650700056576656e747b22636f6e74656e74426c6f636b496e646578223a302c2264656c7461223a7b22746578"
       "74223a224869227d2c2270223a2261626364227df2ace5ff",
       eventMessage("contentBlockDelta",
                    R"({"contentBlockIndex":0,"delta":{"text":"Hi"},"p":"abcd"})")},
      {"empty", "000000100000000005c248eb7d98c8ff", {}},
      {"messageStop",
       "0000007a00000051ca2c46650b3a6576656e742d7479706507000b6d65737361676553746f700d3a636f6e7465"
       "6e742d747970650700106170706c69636174696f6e2f6a736f6e0d3a6d6573736167652d747970650700056576"
       "656e747b2273746f70526561736f6e223a22656e645f7475726e227d5fbf09fc",
       eventMessage("messageStop", R"({"stopReason":"end_turn"})")},
      {"exception",
       "00000090000000618e91a9b70f3a657863657074696f6e2d747970650700137468726f74746c696e6745786365"
       "7074696f6e0d3a636f6e74656e742d747970650700106170706c69636174696f6e2f6a736f6e0d3a6d65737361"
       "67652d74797065070009657863657074696f6e7b226d657373616765223a22546f6f206d616e79207265717565"
       "737473227de67f8005",
       {{{":exception-type", std::string("throttlingException")},
         {":content-type", std::string("application/json")},
         {":message-type", std::string("exception")}},
        R"({"message":"Too many requests"})"}},
      {"allHeaderTypes",
       "000000620000005203b5cb9c017400016601016202fe017303fed401690400011170016c050000010000000000"
       "026261060003010203037374720700026f6b027473080000018bcfe56800017509123456781234567812345678"
       "12345678e2257d94",
       {{{"t", true},
         {"f", false},
         {"b", std::int8_t{-2}},
         {"s", std::int16_t{-300}},
         {"i", std::int32_t{70000}},
         {"l", std::int64_t{1} << 40},
         {"ba", EventStreamBytes{fromHex("010203")}},
         {"str", std::string("ok")},
         {"ts", EventStreamTimestamp{1700000000000}},
         {"u", uuid}},
        ""}},
  };
}

TEST(EventStreamTest, ReferenceFramesDecodeAndEncodeByteForByte) {
  for (const auto& vector : referenceVectors()) {
    SCOPED_TRACE(vector.name);
    const std::string bytes = fromHex(vector.hex);
    EventStreamDecoder decoder;
    decoder.feed(bytes);
    const auto decoded = decoder.next();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, vector.message);
    // A second call must find nothing, or the decoder would have left bytes over or returned the
    // message twice.
    EXPECT_FALSE(decoder.next().has_value());
    EXPECT_NO_THROW(decoder.finish());
    EXPECT_EQ(encodeEventStreamMessage(vector.message), bytes);
  }
}

TEST(EventStreamTest, FramesSplitAtAnyByteComeOutWholeAndInOrder) {
  std::string stream;
  std::vector<EventStreamMessage> expected;
  for (const auto& vector : referenceVectors()) {
    stream += fromHex(vector.hex);
    expected.push_back(vector.message);
  }
  // Size 1 stops inside each length and CRC. Size 100 is shorter than the first frame (159 bytes)
  // but longer than the empty one (16), so a piece can hold parts of several frames. The last size
  // delivers everything at once.
  for (std::size_t pieceSize :
       {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{100}, stream.size()}) {
    SCOPED_TRACE(pieceSize);
    EventStreamDecoder decoder;
    std::vector<EventStreamMessage> decoded;
    for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
      decoder.feed(std::string_view(stream).substr(at, pieceSize));
      while (auto message = decoder.next()) decoded.push_back(std::move(*message));
    }
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
    EXPECT_NO_THROW(decoder.finish());
  }
}

TEST(EventStreamTest, MalformedFramesFailAndTheDecoderStaysFailed) {
  const std::string good = fromHex(referenceVectors()[0].hex);
  auto flipped = [&](std::size_t at) {
    std::string bytes = good;
    // Flips the lowest bit, the smallest damage a CRC has to notice.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  // Byte 3 belongs to the total length and byte 9 to the prelude CRC. The payload starts at 12 +
  // 87 = 99, so byte 120 lies inside it. A message of 100 bytes has room for 84 bytes of headers,
  // which makes 85 one too many. The "over the limit" lengths do fit each other, leaving the
  // header limit as the reason to refuse.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length bit flipped (prelude CRC)", flipped(3)},
      {"prelude CRC flipped", flipped(9)},
      {"payload bit flipped (message CRC)", flipped(120)},
      {"message CRC flipped", flipped(good.size() - 1)},
      {"total length below the minimum", preludeOnly(15, 0)},
      {"headers longer than the message", preludeOnly(100, 85)},
      {"absurd total length", preludeOnly(0xFFFFFFF0u, 10)},
      {"headers over the limit", preludeOnly(0x00100000u, 0x000F0000u)},
      {"unknown header type", frameAround(std::string("\x01x\x0a", 3), "")},
      {"empty header name", frameAround(std::string("\x00\x07\x00\x00", 4), "")},
      {"string value past the block", frameAround(std::string("\x01x\x07\x00\x09"
                                                              "abc",
                                                              7),
                                                  "")},
      {"name past the block", frameAround(std::string("\x05"
                                                      "ab",
                                                      3),
                                          "")},
      {"int64 past the block", frameAround(std::string("\x01l\x05\x00\x00", 5), "")},
      {"uuid past the block", frameAround(std::string("\x01u\x09\x01\x02", 5), "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventStreamDecoder decoder;
    // Feeding bad bytes does not throw; the error is expected from next.
    decoder.feed(c.bytes);
    EXPECT_THROW(decoder.next(), EventStreamError);
    // A failed stream must not resynchronise on whatever follows.
    decoder.feed(good);
    EXPECT_THROW(decoder.next(), EventStreamError);
    EXPECT_THROW(decoder.finish(), EventStreamError);
  }
}

TEST(EventStreamTest, ATruncatedStreamIsReportedAtItsEnd) {
  const std::string good = fromHex(referenceVectors()[2].hex);
  // 11 bytes are one short of a full prelude, 12 are the prelude alone, and the last size lacks a
  // single byte of the frame.
  for (std::size_t kept : {std::size_t{1}, std::size_t{11}, std::size_t{12}, good.size() - 1}) {
    SCOPED_TRACE(kept);
    EventStreamDecoder decoder;
    // A whole frame goes first, to show that the cut-off one behind it does not spoil a message
    // already complete.
    decoder.feed(good);
    decoder.feed(std::string_view(good).substr(0, kept));
    EXPECT_TRUE(decoder.next().has_value());
    EXPECT_FALSE(decoder.next().has_value());
    EXPECT_EQ(decoder.bufferedBytes(), kept);
    EXPECT_THROW(decoder.finish(), EventStreamError);
  }
}

TEST(EventStreamTest, StringHeaderFindsOnlyStringValues) {
  // Index 4 is the frame that has a header of each type.
  const auto message = referenceVectors()[4].message;
  EXPECT_EQ(message.stringHeader("str"), "ok");
  EXPECT_EQ(message.stringHeader("ba"), std::nullopt);  // same bytes on the wire, other type
  EXPECT_EQ(message.stringHeader("i"), std::nullopt);
  EXPECT_EQ(message.stringHeader("missing"), std::nullopt);
  EXPECT_EQ(message.stringHeader("STR"), std::nullopt);
}

TEST(EventStreamTest, EncoderRefusesWhatTheFormatCannotCarry) {
  // A name's length is stored in one byte and a string's or byte array's in two, so 256 and 65536
  // are the first sizes that no longer fit. An empty name is refused as well.
  const EventStreamMessage cases[] = {
      {{{"", std::string("x")}}, ""},
      {{{std::string(256, 'n'), std::string("x")}}, ""},
      {{{"s", std::string(65536, 'v')}}, ""},
      {{{"b", EventStreamBytes{std::string(65536, 'v')}}}, ""},
      {{}, std::string(kEventStreamMaxPayloadLength + 1, 'p')},
  };
  for (const auto& message : cases) {
    EXPECT_THROW(encodeEventStreamMessage(message), EventStreamError);
  }
  // The largest values the format allows still round-trip.
  const EventStreamMessage largest{{{std::string(255, 'n'), std::string(65535, 'v')}}, "p"};
  EventStreamDecoder decoder;
  decoder.feed(encodeEventStreamMessage(largest));
  // The maximum sizes, 255 and 65535, must pass through the decoder's own limits too.
  EXPECT_EQ(decoder.next(), largest);
}

}  // namespace
}  // namespace velkora::bedrock
