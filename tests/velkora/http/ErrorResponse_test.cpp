/*
 * Checks that an error body still parses as JSON when its texts hold broken UTF-8.
 */
#include "velkora/http/ErrorResponse.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace velkora::http {
namespace {

TEST(ErrorResponse, BodiesAreStrictJsonWhateverTheirTexts) {
  ErrorResponse error{boost::beast::http::status::not_found, "Invalid URL (GET /\xFF\xFE)",
                      "kind\xC3", std::string("\x80"), std::string("code\xE2\x82")};
  boost::system::error_code ec;
  auto body = boost::json::parse(error.body(), ec);
  ASSERT_FALSE(ec) << error.body();
  // Neither FF nor FE can occur in UTF-8, so each becomes its own U+FFFD, EF BF BD.
  EXPECT_EQ(body.at("error").at("message").as_string(),
            "Invalid URL (GET /\xEF\xBF\xBD\xEF\xBF\xBD)");
}

}  // namespace
}  // namespace velkora::http
