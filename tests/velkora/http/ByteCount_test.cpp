/*
 * Pins down parseByteCount: whole numbers, bare or with b, kb, mb or gb in steps of 1024, are
 * read, and other texts throw std::invalid_argument.
 */
#include "velkora/http/ByteCount.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velkora::http {
namespace {

TEST(ByteCount, ReadsBinaryUnits) {
  EXPECT_EQ(parseByteCount("10mb"), 10485760u);
  EXPECT_EQ(parseByteCount("10MB"), 10485760u);
  EXPECT_EQ(parseByteCount("16kb"), 16384u);
  EXPECT_EQ(parseByteCount("2gb"), 2147483648u);
  EXPECT_EQ(parseByteCount("512b"), 512u);
  EXPECT_EQ(parseByteCount("0"), 0u);
  EXPECT_EQ(parseByteCount("1234"), 1234u);
}

TEST(ByteCount, RefusesAnythingElse) {
  // The last number is 2^54 and fits 64 bits; only times 2^30 does it overflow.
  for (const char* text : {"", "mb", "10 mb", "-1", "1.5mb", "10tb", "10mbb",
                           "99999999999999999999", "18014398509481984gb"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseByteCount(text), std::invalid_argument);
  }
}

}  // namespace
}  // namespace velkora::http
