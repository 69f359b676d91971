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
  const Case cases[] = {
      {"127.0.0.1:8080", 8080, true},  {"localhost:8080", 8080, true},  {"LOCALHOST:8080", 8080, true},
      {"[::1]:8080", 8080, true},      {"127.0.0.1:8081", 8080, false}, {"127.0.0.1", 8080, false},
      {"127.0.0.1:", 8080, false},     {"127.0.0.1:08080", 8080, false}, {"127.0.0.1:99999", std::nullopt, false},
      {"127.0.0.1:80a", std::nullopt, false}, {"127.0.0.2:8080", 8080, false}, {"0.0.0.0:8080", 8080, false},
      {"[::1]", std::nullopt, true},   {"localhost", std::nullopt, true}, {"localhost:3000", std::nullopt, true},
      {"localhost.evil:3000", std::nullopt, false}, {"evil@localhost", std::nullopt, false}, {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(isLoopbackAuthority(c.authority, c.port), c.loopback);
  }
}

}  // namespace
}  // namespace velkora::http
