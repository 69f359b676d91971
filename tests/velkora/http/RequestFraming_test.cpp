/*
 * Tests which Transfer-Encoding values checkTransferCoding accepts: a single chunked without
 * parameters, in either case and with stray spaces or an empty list item, while others are refused
 * with 400 or 501.
 */
#include "velkora/http/RequestFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkora::http {
namespace {

namespace bhttp = boost::beast::http;

TEST(RequestFraming, OnlyABareFinalChunkedFramesABody) {
  struct Case {
    std::vector<std::string> fields;  // one Transfer-Encoding field each
    unsigned status;                  // 0: accepted
  };
  // Here 501 means that chunked comes last, once, after another well-formed coding; wrong order,
  // repeats, parameters on chunked and bad syntax give 400. Two fields are read as one list, so
  // gzip and chunked sent apart also give 501.
  const Case cases[] = {
      {{"chunked"}, 0},
      {{"Chunked"}, 0},
      {{" chunked ,"}, 0},
      {{"gzip, chunked"}, 501},
      {{"gzip", "chunked"}, 501},
      {{"x-custom;level=1, chunked"}, 501},
      {{"chunked;q=1"}, 400},
      {{"chunked ; q=1"}, 400},
      {{"chunked, chunked"}, 400},
      {{"chunked, gzip"}, 400},
      {{"gzip"}, 400},
      {{"identity"}, 400},
      {{""}, 400},
      {{"chu nked"}, 400},
      {{"gzip/1, chunked"}, 400},
  };
  for (const auto& c : cases) {
    bhttp::fields headers;
    std::string trace;
    for (const auto& value : c.fields) {
      headers.insert(bhttp::field::transfer_encoding, value);
      trace += "[" + value + "]";
    }
    SCOPED_TRACE(trace);
    const auto refusal = checkTransferCoding(headers);
    if (c.status == 0) {
      EXPECT_FALSE(refusal);
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(static_cast<unsigned>(refusal->status), c.status);
    }
  }
}

}  // namespace
}  // namespace velkora::http
