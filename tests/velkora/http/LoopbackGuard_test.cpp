/*
 * Tests the checks that tie requests to the loopback names and the served port.
 * isLoopbackAuthority judges one host and port text, checkLoopbackRequest applies Host header
 * rules that depend on the HTTP version, and takeOriginForm handles targets that carry a full http
 * URL. The last two return an optional refusal, so an empty result means the request may go on.
 */
#include "velkora/http/LoopbackGuard.h"

#include <gtest/gtest.h>

namespace velkora::http {
namespace {

TEST(LoopbackGuard, LoopbackAuthorities) {
  struct Case {
    std::string authority;
    std::optional<unsigned short> port;
    bool loopback;
  };
  // A missing port passes even when 8080 is expected, but a bare colon or a leading zero does not.
  // With no expected port a valid one such as 3000 passes, while 99999, above 65535, still fails.
  const Case cases[] = {
      {"127.0.0.1:8080", 8080, true},
      {"localhost:8080", 8080, true},
      {"LOCALHOST:8080", 8080, true},
      {"[::1]:8080", 8080, true},
      {"127.0.0.1:8081", 8080, false},
      {"127.0.0.1", 8080, true},
      {"127.0.0.1:", 8080, false},
      {"127.0.0.1:08080", 8080, false},
      {"127.0.0.1:99999", std::nullopt, false},
      {"127.0.0.1:80a", std::nullopt, false},
      {"127.0.0.2:8080", 8080, false},
      {"0.0.0.0:8080", 8080, false},
      {"[::1]", std::nullopt, true},
      {"localhost", std::nullopt, true},
      {"localhost:3000", std::nullopt, true},
      {"localhost.evil:3000", std::nullopt, false},
      {"evil@localhost", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(isLoopbackAuthority(c.authority, c.port), c.loopback);
  }
}

TEST(LoopbackGuard, HostRules) {
  namespace bhttp = boost::beast::http;
  struct Case {
    const char* name;
    std::vector<std::string> hosts;
    unsigned version;
    bool passes;
  };
  // Version 11 is HTTP/1.1, which requires exactly one Host. HTTP/1.0 may leave it out, but one
  // that is sent is still checked.
  const Case cases[] = {
      {"loopback with the port", {"127.0.0.1:8080"}, 11, true},
      {"loopback without a port", {"localhost"}, 11, true},
      {"another port", {"localhost:8081"}, 11, false},
      {"rebound name", {"evil.example:8080"}, 11, false},
      {"HTTP/1.1 without Host", {}, 11, false},
      {"HTTP/1.0 without Host", {}, 10, true},
      {"HTTP/1.0 with a foreign Host", {"evil.example"}, 10, false},
      {"two Hosts", {"localhost:8080", "localhost:8080"}, 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bhttp::fields headers;
    // insert keeps repeated fields where set would replace them, so the two Hosts case really
    // carries two.
    for (const auto& host : c.hosts) headers.insert(bhttp::field::host, host);
    EXPECT_EQ(!checkLoopbackRequest(headers, c.version, 8080).has_value(), c.passes);
  }
}

TEST(LoopbackGuard, AbsoluteFormTargets) {
  namespace bhttp = boost::beast::http;
  struct Case {
    std::string target;
    std::optional<std::string> routed;  // the target after the check; none: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1/models", "/v1/models"},
      {"HTTP://LocalHost:8080/v1/models?limit=1", "/v1/models?limit=1"},
      {"http://[::1]/v1/models", "/v1/models"},
      {"http://localhost:8080", "/"},
      {"http://localhost:8080?x=1", "/?x=1"},
      {"http://attacker.example:8080/v1/models", std::nullopt},
      {"http://127.0.0.1:8081/v1/models", std::nullopt},
      {"http://user@127.0.0.1:8080/v1/models", std::nullopt},
      {"http:///v1/models", std::nullopt},
      {"http://127.0.0.1.attacker.example/v1/models", std::nullopt},
      // Not absolute forms of http: left as they are.
      {"/v1/models", "/v1/models"},
      {"https://127.0.0.1:8080/v1/models", "https://127.0.0.1:8080/v1/models"},
      {"*", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    bhttp::request_header<> head;
    head.target(c.target);
    // The target is rewritten inside head, so the routed form is read from there after the call.
    const auto refusal = takeOriginForm(head, 8080);
    if (c.routed) {
      EXPECT_FALSE(refusal);
      EXPECT_EQ(head.target(), *c.routed);
    } else {
      // This must be an ASSERT, because the next line dereferences the refusal.
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->status, bhttp::status::forbidden);
    }
  }
}

}  // namespace
}  // namespace velkora::http
