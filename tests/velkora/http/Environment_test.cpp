/*
 * Covers how settings reach the program from its command line and environment variables.
 * Environment::detect turns arguments into an environment name, and CommandLine holds the
 * arguments for the process. The milliseconds functions parse one text, read one variable, or
 * check the whole kMillisecondsVariables list. They differ on bad input: the parser and the check
 * throw, while the reader returns nothing.
 */
#include "velkora/http/Environment.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/ScopedEnvironment.h"

namespace velkora::http {
namespace {

TEST(Environment, DetectsTheEnvironmentFromTheArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string name;
  };
  // No arguments at all gives development, just like a program name alone. The short names dev,
  // test and prod are expanded, but an unfamiliar one such as staging is kept as it is.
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
  // The exact message matters, so the exception is caught by hand; ADD_FAILURE is reached only if
  // nothing was thrown.
  for (const auto& c : cases) {
    try {
      Environment::detect(c.arguments);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(Environment, MillisecondsAreAWholeNumberWithinADay) {
  EXPECT_EQ(parseMilliseconds("VELKORA_WRITE_TIMEOUT_MS", ""), std::nullopt);
  EXPECT_EQ(parseMilliseconds("VELKORA_WRITE_TIMEOUT_MS", "1"), std::chrono::milliseconds(1));
  // A day is 24 * 60 * 60 * 1000 = 86400000 ms, and the bound is inclusive: 86400001 is refused
  // below.
  EXPECT_EQ(parseMilliseconds("VELKORA_WRITE_TIMEOUT_MS", "86400000"),
            std::chrono::milliseconds(86'400'000));
  for (const char* text : {"0", "-5", "abc", "12ms", " 5", "1.5", "86400001", "9223372036854775807",
                           "99999999999999999999999"}) {
    try {
      parseMilliseconds("VELKORA_BEDROCK_TIMEOUT_MS", text);
      ADD_FAILURE() << text << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("VELKORA_BEDROCK_TIMEOUT_MS must be a whole number of milliseconds "
                            "from 1 to 86400000, not \"") +
                    text + "\"");
    }
  }
}

TEST(Environment, EveryTuningVariableIsChecked) {
  for (const std::string_view name : kMillisecondsVariables) {
    // A string_view need not end in a null, so the name is copied to get a c_str().
    const std::string variable(name);
    {
      // The inner block ends this setting before the next one is made for the same variable.
      testing::ScopedEnvironment set{{variable.c_str(), "250"}};
      EXPECT_NO_THROW(checkMillisecondsVariables());
      EXPECT_EQ(millisecondsFromEnvironment(variable.c_str()), std::chrono::milliseconds(250));
    }
    testing::ScopedEnvironment set{{variable.c_str(), "9223372036854775807"}};
    EXPECT_THROW(checkMillisecondsVariables(), std::invalid_argument) << name;
    EXPECT_EQ(millisecondsFromEnvironment(variable.c_str()), std::nullopt) << name;
  }
}

TEST(CommandLine, RecordedArgumentsWinOverTheProcessOnes) {
  EXPECT_FALSE(CommandLine::arguments().empty());  // the test binary's own
  // The record is shared by the whole process, so the check of the binary's own arguments has to
  // come first, and the test ends by recording a plain program name in place of the production
  // arguments.
  CommandLine::record({"velkora-gateway", "--env", "production"});
  EXPECT_EQ(CommandLine::arguments(),
            (std::vector<std::string>{"velkora-gateway", "--env", "production"}));
  CommandLine::record({"velkora-http-tests"});
}

}  // namespace
}  // namespace velkora::http
