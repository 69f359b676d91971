#include "velkora/http/Environment.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace velkora::http {
namespace {

TEST(Environment, DetectsTheEnvironmentFromTheArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string name;
  };
  const Case cases[] = {
      {{"velkora-gateway"}, "development"},
      {{}, "development"},
      {{"velkora-gateway", "--env", "prod"}, "production"},
      {{"velkora-gateway", "-e", "test"}, "testing"},
      {{"velkora-gateway", "--env=dev"}, "development"},
      {{"velkora-gateway", "--env", "staging"}, "staging"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Environment::detect(c.arguments).name(), c.name);
  }
}

TEST(Environment, UnknownOrIncompleteArgumentsFail) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"p", "--port", "9000"}, "Unknown argument \"--port\"; the only option is --env NAME"},
      {{"p", "serve"}, "Unknown argument \"serve\"; the only option is --env NAME"},
      {{"p", "--env"}, "Missing environment name after \"--env\""},
      {{"p", "-e", ""}, "Missing environment name after \"-e\""},
  };
  for (const auto& c : cases) {
    try {
      Environment::detect(c.arguments);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(CommandLine, RecordedArgumentsWinOverTheProcessOnes) {
  EXPECT_FALSE(CommandLine::arguments().empty());  // the test binary's own
  CommandLine::record({"velkora-gateway", "--env", "production"});
  EXPECT_EQ(CommandLine::arguments(), (std::vector<std::string>{"velkora-gateway", "--env", "production"}));
  CommandLine::record({"velkora-http-tests"});
}

}  // namespace
}  // namespace velkora::http
