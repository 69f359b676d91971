/*
 * Checks how a URL is split into the host, path and query that go into a signature. The first
 * table lists URLs with the parts expected of them: scheme and host in any case, a missing path
 * read as "/", default ports dropped and a fragment ignored. The second list must be refused with
 * std::invalid_argument.
 */
#include "velkora/bedrock/SigningUrl.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

namespace velkora::bedrock {
namespace {

TEST(SigningUrlTest, UrlsGiveTheSignedHostAndPath) {
  const struct {
    std::string_view url;
    std::string_view host;
    std::string_view path;
    std::string_view query;
  } cases[] = {
      {"https://bedrock-runtime.us-east-1.amazonaws.com/model/x/converse",
       "bedrock-runtime.us-east-1.amazonaws.com", "/model/x/converse", ""},
      {"HTTPS://STS.amazonaws.com", "sts.amazonaws.com", "/", ""},
      {"https://h:443/", "h", "/", ""},
      {"https://h:8443/", "h:8443", "/", ""},
      {"http://h:80/p?q=1#frag", "h", "/p", "q=1"},
      {"http://127.0.0.1:4010/p", "127.0.0.1:4010", "/p", ""},
      {"http://[::1]:4010/p", "[::1]:4010", "/p", ""},
      {"https://h?x=1", "h", "/", "x=1"},
      // The host as the client sends it: a default port written out is no port.
      {"https://H:0443/", "h", "/", ""},
      {"http://[::1]:80/", "[::1]", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseSigningUrl(c.url);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.query, c.query);
  }
  // Among these are user information before the host, a port with a letter in it, an IPv6 address
  // with a bracket missing or none at all, and a raw space or non-ASCII byte in the path.
  for (std::string_view bad :
       {"", "ftp://h/", "/relative", "https:///p", "https://u:p@h/", "https://h:80x/",
        "https://[::1/", "http://::1:4010/", "https://h/a b", "https://h/\x80"}) {
    EXPECT_THROW(parseSigningUrl(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace velkora::bedrock
